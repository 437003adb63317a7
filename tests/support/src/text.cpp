// UTF-8 decoding with replacement, White_Space trimming and the quiet-stdout test.
// The decoder follows the well-formed byte sequence table of the Unicode standard, so an
// invalid sequence is replaced as a whole up to the first byte that cannot continue it.
#include "version_changelog/text.hpp"

#include <cstddef>
#include <cstdint>

namespace version_changelog {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct lead_info {
  std::size_t length;      // bytes in the whole sequence, 0 for a byte that cannot lead
  unsigned char second_lo;  // allowed range of the byte after the lead
  unsigned char second_hi;
};

constexpr lead_info classify_lead(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // no overlongs
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // no overlongs
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

// Length of the well-formed prefix of the sequence starting at `at` (a non-ASCII byte):
// its full length when it is complete and valid, else the length of the maximal subpart
// (at least 1), with `complete` telling which.
std::size_t scan_sequence(std::string_view bytes, std::size_t at, bool& complete) noexcept {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  const lead_info info = classify_lead(lead);
  complete = false;
  if (info.length == 0) return 1;
  std::size_t taken = 1;
  while (taken < info.length && at + taken < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[at + taken]);
    const unsigned char lo = taken == 1 ? info.second_lo : 0x80;
    const unsigned char hi = taken == 1 ? info.second_hi : 0xBF;
    if (next < lo || next > hi) break;
    ++taken;
  }
  complete = taken == info.length;
  return taken;
}

// Decodes the code point of a valid sequence of `length` bytes at `at`.
char32_t decode_at(std::string_view bytes, std::size_t at, std::size_t length) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[at + i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  return classify_lead(lead).length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    bool complete = false;
    const std::size_t taken = scan_sequence(bytes, at, complete);
    if (!complete) return false;
    at += taken;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      text.push_back(bytes[at]);
      ++at;
      continue;
    }
    bool complete = false;
    const std::size_t taken = scan_sequence(bytes, at, complete);
    if (complete) {
      text.append(bytes.substr(at, taken));
    } else {
      text.append(replacement_character);
    }
    at += taken;
  }
  return text;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case U'\u0009': case U'\u000A': case U'\u000B': case U'\u000C': case U'\u000D':
    case U'\u0020': case U'\u0085': case U'\u00A0': case U'\u1680':
    case U'\u2000': case U'\u2001': case U'\u2002': case U'\u2003': case U'\u2004':
    case U'\u2005': case U'\u2006': case U'\u2007': case U'\u2008': case U'\u2009':
    case U'\u200A': case U'\u2028': case U'\u2029': case U'\u202F': case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[begin]));
    if (length == 0 || begin + length > text.size()) break;  // not valid UTF-8: stop here
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[start]));
    if (length != end - start) break;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_quiet(std::string_view text) noexcept { return trim_white_space(text).empty(); }

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace version_changelog
