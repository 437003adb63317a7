// The texts of the checks beyond equality: ordering and tolerance comparisons, exception
// checks, checks of a project's own, where texts and ranges differ, context messages; each
// row in both forms, the one that ends the case and the one that records and goes on, which
// must give the same text.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "case/bounded_output.hpp"
#include "case/capture.hpp"
#include "case/failure_log.hpp"
#include "failure_text.hpp"
#include "tally/tally.hpp"

namespace vocab {

// Derives straight from std::exception, not from std::runtime_error, which is what lets a row
// below ask for std::runtime_error and see the check refuse it. Its qualified name and its what()
// both appear in that row's expected text, so renaming it or moving it out of vocab changes the
// text.
struct parse_error : std::exception {
  [[nodiscard]] const char* what() const noexcept override { return "no digits"; }
};

// The exception checks print the source text of their expression, so the names of these helpers,
// the vocab:: prefix included, are part of the expected texts: "vocab::no_throw()" must match
// letter for letter.
void no_throw() {}
void throw_runtime(const char* what) { throw std::runtime_error(what); }
void throw_invalid(const char* what) { throw std::invalid_argument(what); }
// Throws an int, a value with no what(): the report can show its type and nothing more, and a
// check on the what() text has nothing to search.
void throw_number() { throw 42; }
void throw_parse_error() { throw parse_error(); }
int fails_a_check() {
  // Fails on each call, since 1 is not 2, so the return below is not reached. The int result makes
  // the call usable as an ordinary expression inside another check.
  TALLY_ASSERT_EQ(1, 2, "inner");
  return 0;
}

tally::check_result is_even(int value) {
  // Zero and negative even numbers pass too; -3 % 2 is -1 in C++, which is not 0, so negative odd
  // numbers fail like positive ones.
  if (value % 2 == 0) return tally::check_result::passed();
  // The text goes unchanged on the line below the headline, so the two leading spaces that indent
  // it have to be part of it.
  return tally::check_result::failed(fmt::format("  value: {} is odd", value));
}

}  // namespace vocab

namespace {

using tally_tests::failure_text;

// What a go-on check left behind: the texts it recorded, the reports it wrote into the
// case's output, and whether it recorded a failure that ends the case (it must not).
struct go_on_outcome {
  // In the order the checks ran; the test of nested info messages compares the whole list.
  std::vector<std::string> texts;
  std::string output;
  bool recorded_fatal = false;
};

// Runs `body` as the case "row" would run it, with a log and an output of its own.
template <class Body>
go_on_outcome run_as_case(Body body) {
  // The context holds pointers to the log and the sink, so both are declared before it and outlive
  // the scope that uses them.
  tally::detail::failure_log log;
  tally::detail::bounded_output sink(std::size_t{1} << 20);
  // The name "row" and the number 7 come back in the report's first line, "thread 'row' (7)
  // panicked at ", which expect_both_forms compares. Change them in both places.
  tally::detail::case_context context{"row", 7, &sink, &log};
  {
    // Checks run by `body` find this log and output while the scope lives. The block closes it
    // before the results are taken below. An exception from `body` is not caught here: it closes
    // the scope and passes on to the caller, and no outcome is returned.
    const tally::detail::case_scope scope(context);
    body();
  }
  go_on_outcome out{log.take_go_on().take_kept(), sink.take(), false};
  // A first failure in the log is one that ends the case. The false given above is a placeholder
  // until this line has asked for it.
  out.recorded_fatal = log.take_first().has_value();
  return out;
}

// One row, both forms: `check(false)` runs TALLY_ASSERT_<form>, `check(true)` TALLY_CHECK_<form>.
#define TALLY_TEST_BOTH_FORMS(form, ...)            \
  [](bool go_on) {                       \
    if (go_on) {                         \
      TALLY_CHECK_##form(__VA_ARGS__);   \
    } else {                             \
      TALLY_ASSERT_##form(__VA_ARGS__);  \
    }                                    \
  }

// One line of a table: a check in both forms and the text that both must give.
struct check_row {
  const char* name;
  // A plain function pointer, so the lambda that the macro makes must capture nothing. Operands of
  // a row can therefore be literals, calls and objects at namespace scope, but not variables of
  // the test; a check that needs those is written outside the table.
  void (*check)(bool go_on);
  std::string text;  // "" for a check that must pass
};

// Requires that both forms of `row` give its text (or pass), the go-on form without raising,
// with the report in the case's output at once and nothing recorded as fatal.
void expect_both_forms(const check_row& row) {
  // Names the row in each expectation that fails below, as all rows share these lines.
  SCOPED_TRACE(row.name);
  if (row.text.empty()) {
    EXPECT_NO_THROW(row.check(false));
    // A passing go-on check has to be silent: no text recorded and no byte written to the output.
    const go_on_outcome passed = run_as_case([&] { row.check(true); });
    EXPECT_TRUE(passed.texts.empty());
    EXPECT_EQ(passed.output, "");
    return;
  }
  // The ending form comes first and settles the text; the go-on form is then held to the same
  // string.
  EXPECT_EQ(failure_text([&] { row.check(false); }), row.text);
  bool went_on = false;
  const go_on_outcome failed = run_as_case([&] {
    row.check(true);
    // Set after the check has returned, so true shows that control came back to the body.
    went_on = true;
  });
  EXPECT_TRUE(went_on);
  EXPECT_FALSE(failed.recorded_fatal);
  // ASSERT rather than EXPECT, because the next line reads texts[0], which does not exist when
  // nothing was recorded.
  ASSERT_EQ(failed.texts.size(), 1U);
  EXPECT_EQ(failed.texts[0], row.text);
  // The source location between this opening and the text differs from row to row, so the report
  // is compared at its two ends and not as a whole.
  EXPECT_TRUE(failed.output.starts_with("\nthread 'row' (7) panicked at ")) << failed.output;
  // The text must start on a line of its own after the location's colon, and be followed either by
  // the end of the report or by a line starting with "note:".
  EXPECT_TRUE(failed.output.ends_with(":\n" + row.text + "\n") ||
              failed.output.find(":\n" + row.text + "\nnote:") != std::string::npos)
      << failed.output;
}

// Typed as const char*, so the checks see a text that happens to be null and not a bare nullptr.
// At namespace scope, like the two numbers below, so that rows can name it without a capture.
const char* const no_text = nullptr;
// Compares unequal to itself and unordered with each number, so a row with it fails unless a
// comparison is written the wrong way round, such as "not greater than".
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(CheckVocabulary, OrderingComparisons) {
  // Each operator is tried on equal operands or on a pair in the wrong order, to tell the strict
  // forms from the others: 4 < 4 must fail while 4 <= 4 holds. Operands of different types, such
  // as 2.5 and 2 or a std::string and a literal, must compare without a cast in the row.
  const check_row rows[] = {
      {"less holds", TALLY_TEST_BOTH_FORMS(LT, 3, 5), ""},
      {"less fails", TALLY_TEST_BOTH_FORMS(LT, 5, 3), "assertion `left < right` failed\n  left: 5\n right: 3"},
      {"less fails on equal", TALLY_TEST_BOTH_FORMS(LT, 4, 4),
       "assertion `left < right` failed\n  left: 4\n right: 4"},
      {"less-equal holds on equal", TALLY_TEST_BOTH_FORMS(LE, 4, 4), ""},
      {"less-equal with a message", TALLY_TEST_BOTH_FORMS(LE, 5, 3, "after {} tries", 2),
       "assertion `left <= right` failed: after 2 tries\n  left: 5\n right: 3"},
      {"greater on texts", TALLY_TEST_BOTH_FORMS(GT, std::string("a"), "b"),
       "assertion `left > right` failed\n  left: \"a\"\n right: \"b\""},
      {"greater holds", TALLY_TEST_BOTH_FORMS(GT, 2.5, 2), ""},
      {"greater-equal fails", TALLY_TEST_BOTH_FORMS(GE, 1, 2),
       "assertion `left >= right` failed\n  left: 1\n right: 2"},
      {"greater-equal holds on equal", TALLY_TEST_BOTH_FORMS(GE, std::string("x"), "x"), ""},
      {"null text is never ordered", TALLY_TEST_BOTH_FORMS(LT, no_text, std::string("a")),
       "assertion `left < right` failed\n  left: nullptr\n right: \"a\""},
  };
  for (const check_row& row : rows) expect_both_forms(row);
}

TEST(CheckVocabulary, ToleranceComparisons) {
  // Passing means equal operands or a difference within the tolerance, and both halves are needed.
  // Two equal infinities have the difference NaN, and for 1.0 against 1.0 with tolerance -1 the
  // test 0 <= -1 is false, yet both rows pass by equality. NaN against NaN fails both ways. The
  // bound itself is inside: |1.0 - 1.5| is 0.5, which passes at 0.5. The float row must subtract
  // as float, which gives 0.59999996; a difference taken in double would print other digits.
  const check_row rows[] = {
      {"within", TALLY_TEST_BOTH_FORMS(NEAR, 0.1 + 0.2, 0.3, 1e-9), ""},
      {"at the tolerance", TALLY_TEST_BOTH_FORMS(NEAR, 1.0, 1.5, 0.5), ""},
      {"integers", TALLY_TEST_BOTH_FORMS(NEAR, 1, 2, 1), ""},
      {"equal infinities", TALLY_TEST_BOTH_FORMS(NEAR, inf, inf, 0.0), ""},
      {"the last digit shows",
       TALLY_TEST_BOTH_FORMS(NEAR, 0.1 + 0.2, 0.3, 0.0),
       "assertion `|left - right| <= tolerance` failed\n      left: 0.30000000000000004\n"
       "     right: 0.3\n      diff: 5.551115123125783e-17\n tolerance: 0"},
      {"with a message", TALLY_TEST_BOTH_FORMS(NEAR, 1.0, 1.1, 0.05, "step {}", 3),
       "assertion `|left - right| <= tolerance` failed: step 3\n      left: 1\n     right: 1.1\n"
       "      diff: 0.10000000000000009\n tolerance: 0.05"},
      {"floats stay floats", TALLY_TEST_BOTH_FORMS(NEAR, 0.1F, 0.7F, 0.25F),
       "assertion `|left - right| <= tolerance` failed\n      left: 0.1\n     right: 0.7\n"
       "      diff: 0.59999996\n tolerance: 0.25"},
      {"NaN is near nothing", TALLY_TEST_BOTH_FORMS(NEAR, nan, nan, 1.0),
       "assertion `|left - right| <= tolerance` failed\n      left: nan\n     right: nan\n"
       "      diff: nan\n tolerance: 1"},
      {"infinity against a number", TALLY_TEST_BOTH_FORMS(NEAR, inf, 1.0, 1e300),
       "assertion `|left - right| <= tolerance` failed\n      left: inf\n     right: 1\n"
       "      diff: inf\n tolerance: 1e+300"},
      {"a negative tolerance admits only equal values", TALLY_TEST_BOTH_FORMS(NEAR, 1.0, 1.0, -1.0), ""},
  };
  for (const check_row& row : rows) expect_both_forms(row);
}

TEST(CheckVocabulary, ExceptionChecks) {
  // The type asked for matches as a catch clause does, so std::invalid_argument satisfies
  // std::logic_error. The "threw" line shows the type actually thrown, with its what() in quotes
  // if it has one, and "nothing" when the expression returned. THROWS_WITH looks for a part of
  // what(), so "full" is found in "disk full". Message arguments follow the check's own operands.
  const check_row rows[] = {
      {"throws anything", TALLY_TEST_BOTH_FORMS(THROWS, vocab::throw_number()), ""},
      {"throws nothing", TALLY_TEST_BOTH_FORMS(THROWS, vocab::no_throw()),
       "assertion `expression throws` failed\n expression: vocab::no_throw()\n      threw: nothing"},
      {"throws a derived type", TALLY_TEST_BOTH_FORMS(THROWS_AS, vocab::throw_invalid("x"), std::logic_error),
       ""},
      {"throws another type", TALLY_TEST_BOTH_FORMS(THROWS_AS, vocab::throw_runtime("disk full"),
                                         std::invalid_argument, "on {}", "save"),
       "assertion `expression throws expected` failed: on save\n"
       " expression: vocab::throw_runtime(\"disk full\")\n   expected: std::invalid_argument\n"
       "      threw: std::runtime_error(\"disk full\")"},
      {"throws no std::exception", TALLY_TEST_BOTH_FORMS(THROWS_AS, vocab::throw_number(), std::exception),
       "assertion `expression throws expected` failed\n expression: vocab::throw_number()\n"
       "   expected: std::exception\n      threw: int"},
      {"throws a type of the program's own",
       TALLY_TEST_BOTH_FORMS(THROWS_AS, vocab::throw_parse_error(), std::runtime_error),
       "assertion `expression throws expected` failed\n expression: vocab::throw_parse_error()\n"
       "   expected: std::runtime_error\n      threw: vocab::parse_error(\"no digits\")"},
      {"throws nothing of the type", TALLY_TEST_BOTH_FORMS(THROWS_AS, vocab::no_throw(), std::exception),
       "assertion `expression throws expected` failed\n expression: vocab::no_throw()\n"
       "   expected: std::exception\n      threw: nothing"},
      {"what() contains", TALLY_TEST_BOTH_FORMS(THROWS_WITH, vocab::throw_runtime("disk full"), "full"), ""},
      {"what() does not contain",
       TALLY_TEST_BOTH_FORMS(THROWS_WITH, vocab::throw_runtime("disk full"), "memory"),
       "assertion `expression throws expected` failed\n"
       " expression: vocab::throw_runtime(\"disk full\")\n"
       "   expected: an exception whose what() contains \"memory\"\n"
       "      threw: std::runtime_error(\"disk full\")"},
      {"no what() to contain", TALLY_TEST_BOTH_FORMS(THROWS_WITH, vocab::throw_number(), "42"),
       "assertion `expression throws expected` failed\n expression: vocab::throw_number()\n"
       "   expected: an exception whose what() contains \"42\"\n      threw: int"},
      {"nothing thrown, as expected", TALLY_TEST_BOTH_FORMS(NO_THROW, vocab::no_throw()), ""},
      {"something thrown", TALLY_TEST_BOTH_FORMS(NO_THROW, vocab::throw_runtime("x"), "while {}", 1),
       "assertion `expression does not throw` failed: while 1\n"
       " expression: vocab::throw_runtime(\"x\")\n      threw: std::runtime_error(\"x\")"},
  };
  for (const check_row& row : rows) expect_both_forms(row);
}

// A failed tally check inside the expression is not what it threw: its own failure stands, in
// both forms, and ends the case even from a go-on check.
TEST(CheckVocabulary, ExceptionChecksLetAFailedCheckThrough) {
  // The text of the check inside fails_a_check. None of the outer headlines, such as "expression
  // throws", may take its place or be added to it.
  const std::string inner = "assertion `left == right` failed: inner\n  left: 1\n right: 2";
  EXPECT_EQ(failure_text([] { TALLY_ASSERT_THROWS(vocab::fails_a_check()); }), inner);
  EXPECT_EQ(failure_text([] { TALLY_ASSERT_NO_THROW(vocab::fails_a_check()); }), inner);
  // The failure is not an int either, but it must not be reported as a wrong type.
  EXPECT_EQ(failure_text([] { TALLY_ASSERT_THROWS_AS(vocab::fails_a_check(), int); }), inner);
  // failure_text gets a text here because the inner failure is raised through the go-on check;
  // that check neither records it nor goes on.
  EXPECT_EQ(failure_text([] { TALLY_CHECK_THROWS(vocab::fails_a_check()); }), inner);
  EXPECT_EQ(failure_text([] { TALLY_CHECK_NO_THROW(vocab::fails_a_check()); }), inner);
}

// A check used inside another's operand (in a lambda) is expanded first; the outer check
// must still take that operand whole, and both must work.
TEST(CheckVocabulary, ChecksWorkInsideAnotherChecksOperand) {
  // Braces and square brackets do not shield commas from the preprocessor, parentheses do. An
  // inner check that expands to a bare comma would split the outer check's operand in two, so
  // these rows already guard the macros by compiling.
  const check_row rows[] = {
      {"checks inside the expression of an exception check",
       TALLY_TEST_BOTH_FORMS(THROWS_WITH,
                             [] {
                               TALLY_ASSERT_THROWS_AS(vocab::throw_invalid("a"), std::logic_error);
                               TALLY_CHECK_EQ(1, 1, "equal {}", 1);
                               // Leaves the lambda after both inner checks have passed, so the
                               // outer check sees this exception and finds "b" in it.
                               vocab::throw_runtime("b");
                             }(),
                             "b"),
       ""},
      {"an exception check inside an operand of equality",
       TALLY_TEST_BOTH_FORMS(EQ,
                             [] {
                               TALLY_ASSERT_NO_THROW(vocab::no_throw());
                               // The inner check passes and the operand is 1, so the text expected
                               // is the outer comparison's alone, 1 against 2.
                               return 1;
                             }(),
                             2),
       "assertion `left == right` failed\n  left: 1\n right: 2"},
      {"checks inside every operand of a tolerance comparison",
       TALLY_TEST_BOTH_FORMS(NEAR,
                             [] {
                               TALLY_CHECK_THROWS(vocab::throw_number());
                               return 1.0;
                             }(),
                             [] {
                               TALLY_ASSERT_LT(1, 2);
                               return 1.25;
                             }(),
                             [] {
                               TALLY_ASSERT_THAT(vocab::is_even(2));
                               // With the three operands 1.0, 1.25 and 0.25 the difference equals
                               // the tolerance and the row passes. All three are exact in binary,
                               // so no rounding can tip it.
                               return 0.25;
                             }()),
       ""},
      {"an exception check inside a check of a project's own",
       TALLY_TEST_BOTH_FORMS(THAT, [] {
         // The exception is caught by this check, so the lambda goes on and returns the result for
         // 4, which passes.
         TALLY_ASSERT_THROWS(vocab::throw_parse_error());
         return vocab::is_even(4);
       }()),
       ""},
  };
  for (const check_row& row : rows) expect_both_forms(row);
  // The inner check's failure is its own, and stands.
  EXPECT_EQ(failure_text([] {
              // The inner failure passes through NO_THROW, which would otherwise report it as an
              // exception of the expression.
              TALLY_ASSERT_NO_THROW([] { TALLY_ASSERT_GT(1, 2, "inner"); }());
            }),
            "assertion `left > right` failed: inner\n  left: 1\n right: 2");
}

TEST(CheckVocabulary, ChecksOfAProjectsOwn) {
  // The headline shows the expression as written in the source, and the detail that is_even
  // supplied follows on the next line. A message goes between them, at the end of the headline.
  const check_row rows[] = {
      {"passes", TALLY_TEST_BOTH_FORMS(THAT, vocab::is_even(4)), ""},
      {"fails", TALLY_TEST_BOTH_FORMS(THAT, vocab::is_even(3)),
       "assertion `vocab::is_even(3)` failed\n  value: 3 is odd"},
      {"fails with a message", TALLY_TEST_BOTH_FORMS(THAT, vocab::is_even(5), "row {}", 2),
       "assertion `vocab::is_even(5)` failed: row 2\n  value: 5 is odd"},
  };
  for (const check_row& row : rows) expect_both_forms(row);
}

// The numbers 0 to count - 1, so each element equals its index: counting(3) is [0, 1, 2]. Zero
// gives an empty range.
std::vector<int> counting(int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(i);
  return out;
}

// counting(12) with its element at index 5 changed.
std::vector<int> changed_at_five() {
  std::vector<int> out = counting(12);
  // 99 occurs nowhere else in the range, and the length stays 12, so the difference lies in this
  // one element.
  out[5] = 99;
  return out;
}

std::string numbered_lines(int count, const char* prefix) {
  std::string out;
  // The line break goes before each line but the first, so the text does not end in one: (3, "a")
  // gives "a1\na2\na3". A break at the end would count as a further, empty line.
  for (int i = 1; i <= count; ++i) out += fmt::format("{}{}{}", i > 1 ? "\n" : "", prefix, i);
  return out;
}

TEST(CheckVocabulary, EqualityTellsWhereTextsAndRangesDiffer) {
  const std::vector<int> changed = changed_at_five();
  const std::string base = "assertion `left == right` failed\n  left: ";
  const std::string twelve_a = numbered_lines(12, "a");
  const std::string twelve_b = numbered_lines(12, "b");
  // Texts get a list of differing lines when both sides have more than one line; "a\nb" against
  // "ab" gets none. A side that has run out of lines shows (none), which differs from an empty
  // line shown as "". Ranges of 10 and 11 elements get the index and both lengths, while 3 and 2
  // are short enough to read as they are. For a prefix the index is the shorter length, here 10.
  const check_row rows[] = {
      {"one line differs", TALLY_TEST_BOTH_FORMS(EQ, std::string("a\nb\nc"), std::string("a\nB\nc")),
       base + "\"a\\nb\\nc\"\n right: \"a\\nB\\nc\"\n line 2:\n  left: \"b\"\n right: \"B\""},
      {"a line more", TALLY_TEST_BOTH_FORMS(EQ, std::string_view("a\nb"), "a\nb\nc"),
       base + "\"a\\nb\"\n right: \"a\\nb\\nc\"\n line 3:\n  left: (none)\n right: \"c\""},
      {"a trailing line break", TALLY_TEST_BOTH_FORMS(EQ, std::string("x\ny\n"), "x\ny"),
       base + "\"x\\ny\\n\"\n right: \"x\\ny\"\n line 3:\n  left: \"\"\n right: (none)"},
      {"one side a single line", TALLY_TEST_BOTH_FORMS(EQ, std::string("a\nb"), "ab"),
       base + "\"a\\nb\"\n right: \"ab\""},
      {"long ranges", TALLY_TEST_BOTH_FORMS(EQ, counting(12), changed_at_five()),
       base + tally::debug(counting(12)) + "\n right: " + tally::debug(changed) +
           "\n first difference at index 5\n  left length: 12\n right length: 12"},
      {"one range a prefix of the other", TALLY_TEST_BOTH_FORMS(EQ, counting(10), counting(11)),
       base + tally::debug(counting(10)) + "\n right: " + tally::debug(counting(11)) +
           "\n first difference at index 10\n  left length: 10\n right length: 11"},
      {"short ranges", TALLY_TEST_BOTH_FORMS(EQ, counting(3), counting(2)), base + "[0, 1, 2]\n right: [0, 1]"},
      {"inequality adds nothing", TALLY_TEST_BOTH_FORMS(NE, std::string("a\nb"), "a\nb"),
       "assertion `left != right` failed\n  left: \"a\\nb\"\n right: \"a\\nb\""},
  };
  for (const check_row& row : rows) expect_both_forms(row);
  // Outside the table because the lambda captures the two local texts. All 12 lines differ; ten
  // are listed and the remaining 12 - 10 = 2 are counted in the closing line.
  const std::string capped = failure_text([&] { TALLY_ASSERT_EQ(twelve_a, twelve_b); });
  EXPECT_TRUE(capped.ends_with("\n line 10:\n  left: \"a10\"\n right: \"b10\"\n \u2026 and 2 more "
                               "differing lines"))
      << capped;
  // The quoted operands still hold a11 and b11, so the search is for the label of the list and not
  // for the line's content.
  EXPECT_EQ(capped.find("line 11:"), std::string::npos) << capped;
}

TEST(CheckVocabulary, InfoAddsItsMessagesWhileInScope) {
  EXPECT_EQ(failure_text([] {
              TALLY_INFO("outer {}", 1);
              {
                // Its block closes before the check fails, so this message must be missing from
                // the text below.
                TALLY_INFO("gone at its block's end");
              }
              TALLY_INFO("second");
              // The second message in the same block: both must compile side by side and show in
              // the order they were written.
              TALLY_INFO("third {}", "in one block");
              TALLY_ASSERT(1 > 2);
            }),
            "assertion failed: 1 > 2\n  info: outer 1\n  info: second\n  info: third in one block");
  EXPECT_EQ(failure_text([] {
              // The failure comes from the function unwrap and not from a check macro, and it must
              // carry the message all the same.
              TALLY_INFO("reading {}", "config");
              (void)tally::unwrap(std::optional<int>{});
            }),
            "called `unwrap` on a missing value\n  info: reading config");
  // Out of every scope, nothing is added.
  EXPECT_EQ(failure_text([] { TALLY_FAIL("plain"); }), "plain");
  const go_on_outcome nested = run_as_case([] {
    TALLY_INFO("outer");
    {
      TALLY_INFO("inner");
      // Records while both messages are in scope, and the body runs on to the next check.
      TALLY_CHECK_EQ(1, 2);
    }
    TALLY_CHECK(false);
  });
  // Each text keeps the messages that were in scope when its check ran, outermost first; the
  // second has lost "inner" because that block was closed by then.
  const std::vector<std::string> expected{
      "assertion `left == right` failed\n  left: 1\n right: 2\n  info: outer\n  info: inner",
      "assertion failed: false\n  info: outer"};
  EXPECT_EQ(nested.texts, expected);
}

// The messages are the calling thread's: a check on another thread does not see them.
TEST(CheckVocabulary, InfoBelongsToItsThread) {
  // Still in scope while the other thread runs, so its absence from the text is due to the thread
  // and not to its lifetime.
  TALLY_INFO("on the test's thread");
  std::string text;
  // failure_text is called inside the thread because an exception that leaves a thread's function
  // ends the program. `text` is read after join, so the two threads do not touch it at once.
  std::thread other([&] { text = failure_text([] { TALLY_ASSERT(false); }); });
  other.join();
  EXPECT_EQ(text, "assertion failed: false");
}

// The go-on counterpart of tally::fail, for helpers that report their caller's location.
void expect_positive(int value, std::source_location where = std::source_location::current()) {
  // The default argument is evaluated where the helper is called, so `where` is the caller's line.
  // It has to be handed on for the report to name that line. Zero counts as not positive.
  if (value <= 0) tally::fail_and_continue(fmt::format("{} is not positive", value), where);
}

TEST(CheckVocabulary, HelpersReportTheirCallersLocation) {
  // The number of the line that follows, so the call must stay directly below and on one line.
  const unsigned line = __LINE__ + 1;
  const go_on_outcome out = run_as_case([] { expect_positive(-3); });
  ASSERT_EQ(out.texts, std::vector<std::string>{"-3 is not positive"});
  EXPECT_NE(out.output.find("check_vocabulary_test.cpp:" + std::to_string(line) + ":"),
            std::string::npos)
      << out.output;
}

}  // namespace
