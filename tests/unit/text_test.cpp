// UTF-8 decoding with replacement, White_Space trimming and the quiet-stdout rule.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "version_changelog/text.hpp"

namespace version_changelog {
namespace {

constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string r(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fffd;
  return out;
}

TEST(DecodeLossy, ReplacesEachMaximalInvalidSubsequence) {
  struct row {
    std::string_view bytes;
    std::string text;
  };
  const std::array rows{
      row{"", ""},
      row{"plain ascii", "plain ascii"},
      row{"f\xFFo", "f" + r(1) + "o"},
      row{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                 // valid 2-byte
      row{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                   // valid 4-byte
      row{"\xC3", r(1)},                                             // truncated at the end
      row{"\xE2\x82", r(1)},                                         // truncated 3-byte: one
      row{"\xF0\x9F\x98", r(1)},                                     // truncated 4-byte: one
      row{"\xE2\x82\x41", r(1) + "A"},                               // cut by an ASCII byte
      row{"\x80", r(1)},                                             // lone continuation
      row{"\xC0\xAF", r(2)},                                         // C0 never leads
      row{"\xE0\x80\xAF", r(3)},                                     // overlong 3-byte
      row{"\xED\xA0\x80", r(3)},                                     // surrogate
      row{"\xF4\x90\x80\x80", r(4)},                                 // above U+10FFFF
      row{"\xF5\x80", r(2)},                                         // F5 never leads
      // The example of the Unicode standard's U+FFFD substitution section.
      row{"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
          "a" + r(3) + "b" + r(1) + "c" + r(2) + "d"},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(each.bytes)));
    EXPECT_EQ(decode_lossy(each.bytes), each.text);
    EXPECT_EQ(is_valid_utf8(each.bytes), decode_lossy(each.bytes) == each.bytes &&
                                             !std::string(each.bytes).contains(fffd));
  }
}

// All 25 White_Space code points, and look-alikes that lack the property.
constexpr std::array<std::string_view, 25> white_space{
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};
constexpr std::array<std::string_view, 5> not_white_space{
    "\xE2\x80\x8B",  // U+200B ZERO WIDTH SPACE
    "\xE1\xA0\x8E",  // U+180E MONGOLIAN VOWEL SEPARATOR
    "\xEF\xBB\xBF",  // U+FEFF BYTE ORDER MARK
    "\x1C",          // U+001C FILE SEPARATOR
    "\xEF\xBF\xBD",  // U+FFFD, what decoding leaves for garbage
};

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCodePointAtBothEnds) {
  for (const std::string_view ws : white_space) {
    SCOPED_TRACE(testing::PrintToString(std::string(ws)));
    const std::string padded = std::string(ws) + std::string(ws) + "a" + std::string(ws) + "b" +
                               std::string(ws);
    EXPECT_EQ(trim_white_space(padded), std::string("a") + std::string(ws) + "b");
    EXPECT_TRUE(is_quiet(ws));
  }
  std::string all;
  for (const std::string_view ws : white_space) all += ws;
  EXPECT_EQ(trim_white_space(all), "");
}

TEST(TrimWhiteSpace, KeepsCodePointsWithoutTheProperty) {
  for (const std::string_view other : not_white_space) {
    SCOPED_TRACE(testing::PrintToString(std::string(other)));
    const std::string padded = " " + std::string(other) + "\n";
    EXPECT_EQ(trim_white_space(padded), other);
    EXPECT_FALSE(is_quiet(padded));
  }
}

TEST(IsQuiet, OnlyWhiteSpaceIsQuiet) {
  EXPECT_TRUE(is_quiet(""));
  EXPECT_TRUE(is_quiet("\n"));
  EXPECT_TRUE(is_quiet(" \t\r\n \n"));
  EXPECT_FALSE(is_quiet("x"));
  EXPECT_FALSE(is_quiet("\n\nx\n"));
}

TEST(AsciiLowercase, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("Not A SemVer: \xC3\x89"), "not a semver: \xC3\x89");
}

}  // namespace
}  // namespace version_changelog
