// The texts a failed check produces and the diagnostic forms inside them, the termination
// value rule, and the text escaping the reports rely on (lossy UTF-8, XML).
#include <array>
#include <optional>
#include <string>
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#endif

#include <gtest/gtest.h>

#include "failure_text.hpp"
#include "platform/expected.hpp"
#include "report/utf8.hpp"
#include "report/xml_writer.hpp"
#include "tally/case.hpp"
#include "tally/check.hpp"
#include "tally/debug.hpp"

namespace {

using tally_tests::failure_text;

// Holds std::string and not const char*, so that a row can carry a zero byte. Shared by the
// quoting and the UTF-8 tables.
struct text_row {
  std::string input;
  std::string expected;
};

TEST(DebugQuoted, EscapesWhatATerminalOrAReaderWouldMisread) {
  const text_row rows[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0byte", 8), R"("nul\0byte")"},
      {"bell\a", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"c1 \xc2\x85", R"("c1 \u{85}")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"bad \xff", R"("bad \x{ff}")"},
      {"cut \xe2\x9c", R"("cut \x{e2}\x{9c}")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \x{ed}\x{a0}\x{80}")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tally::debug_quoted(row.input), row.expected) << "input: " << row.input;
  }
}

TEST(DebugForm, ShowsEachKindOfValueAsFailureTextsDo) {
  EXPECT_EQ(tally::debug(42), "42");
  EXPECT_EQ(tally::debug(-7L), "-7");
  EXPECT_EQ(tally::debug(true), "true");
  // A single character is shown as a text of length one, in double quotes.
  EXPECT_EQ(tally::debug('x'), R"("x")");
  EXPECT_EQ(tally::debug(std::string("a\"b")), R"("a\"b")");
  EXPECT_EQ(tally::debug("literal"), R"("literal")");
  EXPECT_EQ(tally::debug(std::optional<int>{}), "None");
  // The value inside takes its own debug form, hence the quotes within Some(...).
  EXPECT_EQ(tally::debug(std::optional<std::string>{"v"}), R"(Some("v"))");
}

TEST(TerminationResult, OnlyStatusZeroIsSuccess) {
  EXPECT_TRUE(tally::termination_result().ok());
  EXPECT_TRUE(tally::termination_result(0).ok());
  // A positive, a negative and the smallest 32-bit status; the last has no positive counterpart,
  // so printing it by negating first would overflow.
  const std::pair<std::int32_t, std::string> failing[] = {
      {2, "(2)"}, {-1, "(-1)"}, {INT32_MIN, "(-2147483648)"}};
  for (const auto& [status, shown] : failing) {
    const auto result = tally::termination_result(status);
    ASSERT_FALSE(result.ok()) << status;
    EXPECT_EQ(result.failure_text(),
              "the test returned a termination value with a non-zero status code " + shown +
                  " which indicates a failure");
  }
}

TEST(CheckForms, ProduceTheDocumentedTexts) {
  const int answer = 41;
  // Without a message the text is the condition as written in the source; the value 41 does not
  // appear.
  EXPECT_EQ(failure_text([&] { TALLY_ASSERT(answer == 42); }), "assertion failed: answer == 42");
  // Here the message is the whole text, whereas in the comparison below it is added to the
  // headline and the operands stay.
  EXPECT_EQ(failure_text([&] { TALLY_ASSERT_MSG(answer > 50, "got {} of {}", answer, 50); }),
            "got 41 of 50");
  EXPECT_EQ(failure_text([] { TALLY_FAIL("plain {}", "text"); }), "plain text");
  EXPECT_EQ(failure_text([&] { TALLY_ASSERT_EQ(answer, 42, "after {} tries", 3); }),
            "assertion `left == right` failed: after 3 tries\n  left: 41\n right: 42");
  EXPECT_EQ(failure_text([] { TALLY_ASSERT_EQ(std::string("a\nb"), std::string("ab")); }),
            "assertion `left == right` failed\n  left: \"a\\nb\"\n right: \"ab\"");
  EXPECT_EQ(failure_text([&] { TALLY_ASSERT_NE(answer, 41); }),
            "assertion `left != right` failed\n  left: 41\n right: 41");
}

// An expected-like result, failed and holding a value, through expect and unwrap.
template <class Result>
void check_steps_on_expected(const Result& broken, Result good) {
  // The caller's words come first, then the error in its debug form, which is why the quotes
  // inside it are escaped.
  EXPECT_EQ(failure_text([&] { (void)tally::expect(broken, "kiv hook-idle subprocess"); }),
            R"(kiv hook-idle subprocess: "no \"perch\"")");
  EXPECT_EQ(failure_text([&] { (void)tally::unwrap(broken); }),
            std::string(tally::unexpected_error_text) + R"(: "no \"perch\"")");
  // `good` is the function's own copy, so it can be moved from; this covers taking the value out
  // of a temporary.
  EXPECT_EQ(tally::expect(std::move(good), "unused"), 6);
}

TEST(CheckForms, StepsThatMustYieldAValue) {
  {
    SCOPED_TRACE("tally's own expected");
    using result = tally::detail::expected<int, std::string>;
    // The same steps and texts must hold for both result types, so each is passed through the one
    // template with the same error and the value 6.
    check_steps_on_expected(result(tally::detail::unexpected("no \"perch\"")), result{6});
  }
#if defined(__cpp_lib_expected)
  {
    SCOPED_TRACE("std::expected");
    using result = std::expected<int, std::string>;
    check_steps_on_expected(result(std::unexpected("no \"perch\"")), result{6});
  }
#endif
  // An empty optional has no error to show, so the texts end after the message, with no colon.
  const std::optional<int> missing;
  EXPECT_EQ(failure_text([&] { (void)tally::expect(missing, "sentinel must exist"); }),
            "sentinel must exist");
  EXPECT_EQ(failure_text([&] { (void)tally::unwrap(missing); }),
            std::string(tally::unexpected_missing_text));
  EXPECT_EQ(tally::unwrap(std::optional<int>{5}), 5);
}

// The optional static_assert helper: true for a table that can run; outside a constant
// expression it answers false for the tables a static_assert refuses with a sentence.
// (Descriptors at namespace scope, as TALLY_CASE makes them: GCC cannot compare the address
// of a function's static with null in a constant expression under -fsanitize=undefined.)
constexpr tally::CaseDescriptor a{.name = "a"};
// Sorts directly after `a`, which makes {a, b} the smallest sorted table and {b, a} the smallest
// unsorted one.
constexpr tally::CaseDescriptor b{.name = "b"};

TEST(CaseTable, SortedHelperAnswersAtRunTime) {
  static constexpr std::array<const tally::CaseDescriptor*, 2> sorted{&a, &b};
  // The compile-time half of the test: the build stops here if the helper stops being usable in a
  // constant expression.
  static_assert(tally::is_sorted_by_name(sorted));
  const std::array<const tally::CaseDescriptor*, 2> reversed{&b, &a};
  // The order is strict, so a name listed twice counts as unsorted.
  const std::array<const tally::CaseDescriptor*, 2> twice{&a, &a};
  // The null comes last, after two entries in order, so the helper has to look at each entry
  // before it answers and must not read a name through the null.
  const std::array<const tally::CaseDescriptor*, 3> with_null{&a, &b, nullptr};
  const std::array<const tally::CaseDescriptor*, 0> empty{};
  EXPECT_FALSE(tally::is_sorted_by_name(reversed));
  EXPECT_FALSE(tally::is_sorted_by_name(twice));
  EXPECT_FALSE(tally::is_sorted_by_name(with_null));
  EXPECT_TRUE(tally::is_sorted_by_name(empty));
}

TEST(CheckForms, FailureCarriesTheLocationOfTheCheck) {
  int line = 0;
  try {
    // Must stay directly above the check. It also makes `line` positive, so that `line < 0` is
    // false and the check fails.
    line = __LINE__ + 1;
    TALLY_ASSERT(line < 0);
  } catch (const tally::case_failure& failure) {
    EXPECT_EQ(failure.where().line(), static_cast<std::uint_least32_t>(line));
    // Compares the end of the name because the path in front of it depends on the build.
    EXPECT_TRUE(std::string_view(failure.where().file_name()).ends_with("checks_test.cpp"));
    return;
  }
  // Reached when the check did not raise; the handler above returns before it.
  FAIL() << "no failure raised";
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedPartOnce) {
  // EF BF BD is U+FFFD, the replacement character. A sequence that starts well and is cut short
  // gives one of them: E2 82 before "z" is a single part, and "z" is kept. Bytes that cannot start
  // or continue a sequence count one by one: C0 cannot lead, so C0 AF gives two, and F4 90 lies
  // beyond U+10FFFF, so its four bytes give four.
  const text_row rows[] = {
      {"", ""},
      {"ascii", "ascii"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
      {"a\xe2\x82z", "a\xef\xbf\xbdz"},                  // truncated 3-byte sequence: one
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},                   // truncated 4-byte sequence: one
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},           // overlong: two
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: three
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tally::detail::utf8_lossy(row.input), row.expected) << row.input;
  }
}

TEST(XmlEscaping, NeverWritesWhatXml10Forbids) {
  using tally::detail::xml_attribute;
  using tally::detail::xml_text;
  // Quotes may stand in text, but the attribute form below must escape the double quote that would
  // end the value.
  EXPECT_EQ(xml_text("a<b>&c\"d'"), "a&lt;b&gt;&amp;c\"d'");
  EXPECT_EQ(xml_attribute("a<b>&c\"d"), "a&lt;b&gt;&amp;c&quot;d");
  // XML does not allow this sequence in text as it is, and escaping each ">" takes care of it.
  EXPECT_EQ(xml_text("]]>"), "]]&gt;");
  EXPECT_EQ(xml_text("tab\tline\n"), "tab\tline\n");
  // A parser turns a literal tab or line break inside an attribute into a space; written as
  // character references they survive.
  EXPECT_EQ(xml_attribute("tab\tline\ncr\r"), "tab&#9;line&#10;cr&#13;");
  // Escaped in text as well, because a parser reads a literal carriage return as a line feed.
  EXPECT_EQ(xml_text("cr\r"), "cr&#13;");
  // XML 1.0 has no way to write these characters, not even as a reference, so they are replaced
  // and not escaped.
  EXPECT_EQ(xml_text("bell\a nul\x01"), "bell\xef\xbf\xbd nul\xef\xbf\xbd");
  EXPECT_EQ(xml_text("bad\xff"), "bad\xef\xbf\xbd");
  // Well-formed UTF-8, yet not a character XML allows, so checking the encoding alone would let it
  // through.
  EXPECT_EQ(xml_text("\xef\xbf\xbe"), "\xef\xbf\xbd");  // U+FFFE
  EXPECT_EQ(xml_text("\xc3\xa9"), "\xc3\xa9");
}

}  // namespace
