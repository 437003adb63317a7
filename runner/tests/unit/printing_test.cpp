// How a failed comparison shows values of every kind: tally's own forms for numbers, texts
// and optionals (the texts of today's checks), then a program's tally_debug, an fmt
// formatter, an output operator, containers and pairs element by element, and the bytes of
// anything else, so that a check compiles for every type its comparison compiles for.
#include <cstdint>
#include <map>
#include <ostream>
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
struct with_both {
  int sides;
  bool operator==(const with_both&) const = default;
};
struct with_stream {
  int sides;
  bool operator==(const with_stream&) const = default;
};
struct with_nothing {
  std::int32_t sides;
  std::int32_t corners;
  bool operator==(const with_nothing&) const = default;
};
struct large {
  unsigned char bytes[40];
  bool operator==(const large&) const = default;
};
enum class colour : std::uint8_t { red = 1, green = 2 };

std::string tally_debug(const with_tally_debug& value) {
  return fmt::format("shape of {} sides", value.sides);
}
std::string tally_debug(const with_both& value) { return fmt::format("tally: {}", value.sides); }
std::ostream& operator<<(std::ostream& out, const with_stream& value) {
  return out << "streamed " << value.sides;
}

}  // namespace shapes

template <>
struct fmt::formatter<shapes::with_formatter> : fmt::formatter<int> {
  auto format(const shapes::with_formatter& value, format_context& context) const {
    return fmt::format_to(context.out(), "formatted {}", value.sides);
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
  EXPECT_EQ(tally::debug(shapes::with_both{4}), "tally: 4");
  EXPECT_EQ(tally::debug(shapes::with_formatter{5}), "formatted 5");
  EXPECT_EQ(tally::debug(shapes::with_stream{6}), "streamed 6");
  EXPECT_EQ(tally::debug(shapes::colour::green), "2");
  EXPECT_EQ(tally::debug(std::vector<int>{1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(tally::debug(std::vector<int>{}), "[]");
  EXPECT_EQ(tally::debug(std::vector<std::string>{"a\"", "b"}), R"(["a\"", "b"])");
  EXPECT_EQ(tally::debug(std::pair<int, std::string>{1, "one"}), R"((1, "one"))");
  EXPECT_EQ(tally::debug(std::map<std::string, int>{{"k", 7}}), R"([("k", 7)])");
  EXPECT_EQ(tally::debug(std::vector<shapes::with_tally_debug>{{1}}), "[shape of 1 sides]");
  EXPECT_EQ(tally::debug(static_cast<const int*>(nullptr)), "nullptr");
  EXPECT_EQ(tally::debug(nullptr), "nullptr");  // not a text, though it converts to one in C++20
  const int target = 0;
  EXPECT_TRUE(tally::debug(&target).starts_with("0x"));
}

TEST(DebugForm, BytesOfAValueWithNoOtherForm) {
  EXPECT_EQ(tally::debug(shapes::with_nothing{3, 5}),
            "<8-byte object: 03 00 00 00 05 00 00 00>");
  shapes::large big{};
  for (unsigned i = 0; i < sizeof big.bytes; ++i) big.bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(tally::debug(big),
            "<40-byte object: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 "
            "16 17 18 19 1a 1b 1c 1d 1e 1f \u2026>");
}

TEST(DebugForm, FailedComparisonsOfTypesWithoutAFormatter) {
  EXPECT_EQ(failure_text([] {
              TALLY_ASSERT_EQ((shapes::with_nothing{1, 2}), (shapes::with_nothing{1, 3}));
            }),
            "assertion `left == right` failed\n  left: <8-byte object: 01 00 00 00 02 00 00 00>\n"
            " right: <8-byte object: 01 00 00 00 03 00 00 00>");
  EXPECT_EQ(failure_text([] {
              TALLY_ASSERT_NE(shapes::colour::red, shapes::colour::red, "colour {}", 1);
            }),
            "assertion `left != right` failed: colour 1\n  left: 1\n right: 1");
  EXPECT_EQ(failure_text([] {
              TALLY_ASSERT_EQ(std::vector<int>{1}, (std::vector<int>{1, 2}));
            }),
            "assertion `left == right` failed\n  left: [1]\n right: [1, 2]");
}

}  // namespace
