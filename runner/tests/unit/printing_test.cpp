// How a failed comparison shows values of every kind: tally's own forms for numbers, texts
// and optionals (the texts of today's checks), then a program's tally_debug, an fmt
// formatter, an output operator, containers and pairs element by element, and the bytes of
// anything else, so that a check compiles for every type its comparison compiles for. Values
// that are awkward to show (null texts, bytes that are no UTF-8, huge texts, ranges of
// themselves, ways of printing that throw) still give the check its text and location.
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tally/check.hpp"
#include "tally/debug.hpp"
#include "failure_text.hpp"

namespace shapes {

// Each type offers one way to print, or several, to show which one wins.
struct with_formatter {
  int sides;
  bool operator==(const with_formatter&) const = default;
};
struct with_tally_debug {
  int sides;
  bool operator==(const with_tally_debug&) const = default;
};
// Has both a tally_debug and an fmt formatter, each with its own wording, so the printed text
// tells which one was chosen.
struct with_both {
  int sides;
  bool operator==(const with_both&) const = default;
};
struct with_stream {
  int sides;
  bool operator==(const with_stream&) const = default;
};
// Two 32-bit members leave no padding, so all eight bytes have known values and the byte dump can
// be compared exactly.
struct with_nothing {
  std::int32_t sides;
  std::int32_t corners;
  bool operator==(const with_nothing&) const = default;
};
// Longer than the 32 bytes that a dump shows, so that the cut is exercised.
struct large {
  unsigned char bytes[40];
  bool operator==(const large&) const = default;
};
// The underlying type is a character type, which a stream would print as a character. The tests
// expect the number.
enum class colour : std::uint8_t { red = 1, green = 2 };

// A range whose elements are ranges of its own kind: a tree (ends), and a range that holds
// itself (never ends).
struct tree {
  // A vector of the type being defined is allowed as a member, since std::vector accepts an
  // incomplete element type here.
  std::vector<tree> children;
  [[nodiscard]] auto begin() const { return children.begin(); }
  [[nodiscard]] auto end() const { return children.end(); }
  bool operator==(const tree&) const = default;
};
// A range of exactly one element, which is the object itself. Going down into the elements never
// reaches an end, so the printer has to stop by its own depth limit.
struct holds_itself {
  [[nodiscard]] const holds_itself* begin() const { return this; }
  [[nodiscard]] const holds_itself* end() const { return this + 1; }
  // Never equal, so that TALLY_ASSERT_EQ fails and has to print its operands. The throwing types
  // below do the same.
  bool operator==(const holds_itself&) const { return false; }
};

// Ways of printing that throw.
struct throws_when_streamed {
  bool operator==(const throws_when_streamed&) const { return false; }
};
struct throws_when_formatted {
  bool operator==(const throws_when_formatted&) const { return false; }
};
// Its tally_debug throws an int, which a handler for std::exception does not catch.
struct throws_a_number {
  bool operator==(const throws_a_number&) const { return false; }
};
// Its tally_debug fails a check itself, so one failure arises while another is being reported.
struct checks_when_printed {
  bool operator==(const checks_when_printed&) const { return false; }
};

std::ostream& operator<<(std::ostream& out, const throws_when_streamed&) {
  // The exception's text is expected in the report after "printing failed: ", in place of the
  // value.
  throw std::runtime_error("no stream today");
  return out;
}
std::string tally_debug(const throws_a_number&) { throw 42; }
std::string tally_debug(const checks_when_printed&) { TALLY_FAIL("printing {}", "refused"); }

// An expected-like result holding an error that cannot be printed.
struct failed_step {
  // Reporting no value makes tally::unwrap turn to error(), whose result throws when it is
  // streamed.
  [[nodiscard]] bool has_value() const { return false; }
  int operator*() const { return 0; }
  [[nodiscard]] throws_when_streamed error() const { return {}; }
};

// Stands in the same namespace as its type, so that argument-dependent lookup can find it from the
// library's templates.
std::string tally_debug(const with_tally_debug& value) {
  return fmt::format("shape of {} sides", value.sides);
}
std::string tally_debug(const with_both& value) { return fmt::format("tally: {}", value.sides); }
std::ostream& operator<<(std::ostream& out, const with_stream& value) {
  return out << "streamed " << value.sides;
}

}  // namespace shapes

// Inheriting from fmt::formatter<int> supplies parse(), so only format() has to be written. The
// specialization must come before the first use that would instantiate the formatter for this
// type.
template <>
struct fmt::formatter<shapes::with_formatter> : fmt::formatter<int> {
  auto format(const shapes::with_formatter& value, format_context& context) const {
    return fmt::format_to(context.out(), "formatted {}", value.sides);
  }
};
template <>
struct fmt::formatter<shapes::throws_when_formatted> : fmt::formatter<int> {
  // The return after the throw is never reached, but the auto return type is deduced from it;
  // without it the function would return void.
  auto format(const shapes::throws_when_formatted&, format_context& context) const {
    throw std::length_error("no format today");
    return context.out();
  }
};
template <>
struct fmt::formatter<shapes::with_both> : fmt::formatter<int> {
  auto format(const shapes::with_both& value, format_context& context) const {
    return fmt::format_to(context.out(), "fmt: {}", value.sides);
  }
};

namespace {

using tally_tests::failure_text;

TEST(DebugForm, EachWayToPrintInItsOrder) {
  EXPECT_EQ(tally::debug(shapes::with_tally_debug{3}), "shape of 3 sides");
  // tally_debug comes before the fmt formatter when a type has both.
  EXPECT_EQ(tally::debug(shapes::with_both{4}), "tally: 4");
  EXPECT_EQ(tally::debug(shapes::with_formatter{5}), "formatted 5");
  EXPECT_EQ(tally::debug(shapes::with_stream{6}), "streamed 6");
  EXPECT_EQ(tally::debug(shapes::colour::green), "2");
  EXPECT_EQ(tally::debug(std::vector<int>{1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(tally::debug(std::vector<int>{}), "[]");
  // Texts inside a container are quoted and escaped just as they are on their own, so a quote
  // within an element cannot be taken for its end.
  EXPECT_EQ(tally::debug(std::vector<std::string>{"a\"", "b"}), R"(["a\"", "b"])");
  EXPECT_EQ(tally::debug(std::pair<int, std::string>{1, "one"}), R"((1, "one"))");
  // A map is shown as a range of pairs, each in the parentheses of the row above.
  EXPECT_EQ(tally::debug(std::map<std::string, int>{{"k", 7}}), R"([("k", 7)])");
  // Elements go through the same choice of printing ways as whole values, here to their own
  // tally_debug.
  EXPECT_EQ(tally::debug(std::vector<shapes::with_tally_debug>{{1}}), "[shape of 1 sides]");
  EXPECT_EQ(tally::debug(static_cast<const int*>(nullptr)), "nullptr");
  EXPECT_EQ(tally::debug(nullptr), "nullptr");  // not a text, though it converts to one in C++20
  const int target = 0;
  // The address differs from run to run, so only its prefix can be checked.
  EXPECT_TRUE(tally::debug(&target).starts_with("0x"));
}

TEST(DebugForm, BytesOfAValueWithNoOtherForm) {
  // The bytes appear in memory order. On a little-endian machine the 3 comes out as 03 00 00 00.
  EXPECT_EQ(tally::debug(shapes::with_nothing{3, 5}),
            "<8-byte object: 03 00 00 00 05 00 00 00>");
  shapes::large big{};
  // Each byte holds its own index, so the expected text shows at once which were printed: 00 to 1f
  // are the first 32 of the 40, and the ellipsis stands for the rest.
  for (unsigned i = 0; i < sizeof big.bytes; ++i) big.bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(tally::debug(big),
            "<40-byte object: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 "
            "16 17 18 19 1a 1b 1c 1d 1e 1f \u2026>");
}

TEST(DebugForm, FailedComparisonsOfTypesWithoutAFormatter) {
  EXPECT_EQ(failure_text([] {
              // The inner parentheses keep the commas within the braces from splitting the macro's
              // arguments.
              TALLY_ASSERT_EQ((shapes::with_nothing{1, 2}), (shapes::with_nothing{1, 3}));
            }),
            "assertion `left == right` failed\n  left: <8-byte object: 01 00 00 00 02 00 00 00>\n"
            " right: <8-byte object: 01 00 00 00 03 00 00 00>");
  EXPECT_EQ(failure_text([] {
              // Equal operands make the "not equal" check fail. The caller's own message is
              // formatted and follows "failed:" on the first line.
              TALLY_ASSERT_NE(shapes::colour::red, shapes::colour::red, "colour {}", 1);
            }),
            "assertion `left != right` failed: colour 1\n  left: 1\n right: 1");
  EXPECT_EQ(failure_text([] {
              TALLY_ASSERT_EQ(std::vector<int>{1}, (std::vector<int>{1, 2}));
            }),
            "assertion `left == right` failed\n  left: [1]\n right: [1, 2]");
}

// Each row's check fails on the row's own line; its failure must carry the check's text and
// that line, whatever the values are, and never crash or hang on the way.
struct awkward_row {
  std::string_view name;
  unsigned line;
  // A plain function pointer, so the lambdas in the table cannot capture. The values they use are
  // therefore constants at namespace scope or are made in the lambda itself.
  void (*check)();
  std::string text;
};

const char* const no_text = nullptr;
char* const no_mutable_text = nullptr;
const wchar_t* const no_wide_text = nullptr;
// The braces give the shift the type std::size_t. The result is 10 * 1,048,576 = 10,485,760
// characters.
const std::string huge_text(std::size_t{10} << 20, 'a');

TEST(DebugForm, AwkwardValuesStillGiveTheCheckItsTextAndLocation) {
  // Builds the report a failed comparison should give, so that each row states only the operator
  // and the two printed values.
  const auto compared = [](std::string_view op, std::string_view left, std::string_view right) {
    return fmt::format("assertion `left {} right` failed\n  left: {}\n right: {}", op, left, right);
  };
  // The expected form of the endless range: 32 opened levels, then the next one cut to a bracketed
  // ellipsis, then 32 closing brackets.
  const std::string too_deep = std::string(32, '[') + "[\u2026]" + std::string(32, ']');
  // This stands for the whole vector, with no brackets around it: an element that throws replaces
  // the text of the complete value.
  const std::string thrown_number =
      "<printing failed: an exception of a type not derived from std::exception>";
  using numbers = std::vector<shapes::throws_a_number>;
  // __LINE__ is taken on the line with the row's name and the check sits on the next one, hence
  // the + 1. Reformatting that joins or splits these lines breaks the line comparison below. In
  // the tree row, the root has an empty child and one that holds an empty child, which gives "[[],
  // [[]]]".
  const awkward_row rows[] = {
      {"null text against a string", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(no_text, std::string("name")); },
       compared("==", "nullptr", R"("name")")},
      {"a string view against null text", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(std::string_view("name"), no_text); },
       compared("==", R"("name")", "nullptr")},
      {"null mutable text against a string", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(no_mutable_text, std::string()); },
       compared("==", "nullptr", R"("")")},
      {"null text against a literal", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(no_text, "literal"); },
       compared("==", "nullptr", R"("literal")")},
      {"null text is null text", __LINE__ + 1,
       [] { TALLY_ASSERT_NE(no_text, no_text); },
       compared("!=", "nullptr", "nullptr")},
      {"null wide text is null wide text", __LINE__ + 1,
       [] { TALLY_ASSERT_NE(no_wide_text, no_wide_text); },
       compared("!=", "nullptr", "nullptr")},
      {"bytes that are no UTF-8", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(std::string("\xff\xfe ok\xc3"), "x"); },
       compared("==", R"("\x{ff}\x{fe} ok\x{c3}")", R"("x")")},
      {"a text of 10 MiB", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(huge_text, ""); },
       compared("==", "\"" + huge_text + "\"", R"("")")},
      {"paths, whose elements are paths", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(std::filesystem::path("a/b"), std::filesystem::path("a/c")); },
       compared("==", R"("a/b")", R"("a/c")")},
      {"a tree of its own kind", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ((shapes::tree{{{}, {{{}}}}}), shapes::tree{}); },
       compared("==", "[[], [[]]]", "[]")},
      {"elements whose printing throws a number", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(numbers(1), numbers(1)); },
       compared("==", thrown_number, thrown_number)},
      {"a range that holds itself", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(shapes::holds_itself{}, shapes::holds_itself{}); },
       compared("==", too_deep, too_deep)},
      {"an output operator that throws", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(shapes::throws_when_streamed{}, shapes::throws_when_streamed{}); },
       compared("==", "<printing failed: no stream today>", "<printing failed: no stream today>")},
      {"a formatter that throws", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(shapes::throws_when_formatted{}, shapes::throws_when_formatted{}); },
       compared("==", "<printing failed: no format today>", "<printing failed: no format today>")},
      {"a way of printing that fails a check", __LINE__ + 1,
       [] { TALLY_ASSERT_EQ(shapes::checks_when_printed{}, shapes::checks_when_printed{}); },
       compared("==", "<printing failed: printing refused>",
                "<printing failed: printing refused>")},
      {"an error that cannot be printed", __LINE__ + 1,
       [] { (void)tally::unwrap(shapes::failed_step{}); },
       std::string(tally::unexpected_error_text) + ": <printing failed: no stream today>"},
  };
  for (const awkward_row& row : rows) {
    try {
      row.check();
      // Reached only when the check returned normally, which would mean that it found nothing
      // wrong.
      ADD_FAILURE() << row.name << ": the check did not fail";
    } catch (const tally::case_failure& failure) {
      // Compares with == inside EXPECT_TRUE, because EXPECT_EQ would print both operands in full,
      // 10 MiB each for the huge text. The message shows at most 400 characters of either.
      EXPECT_TRUE(failure.message() == row.text)
          << row.name << ": the text is\n" << failure.message().substr(0, 400) << "\nnot\n"
          << row.text.substr(0, 400);
      EXPECT_EQ(failure.where().line(), row.line) << row.name;
      // Only the end of the file name is compared, since the directories before it depend on how
      // the compiler was called.
      EXPECT_TRUE(std::string_view(failure.where().file_name()).ends_with("printing_test.cpp"))
          << row.name;
    }
  }
}

}  // namespace
