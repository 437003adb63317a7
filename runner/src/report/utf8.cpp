// UTF-8 decoding following the well-formed byte sequence table of the Unicode standard
// (overlong forms, surrogates and values past U+10FFFF are ill-formed).
#include "report/utf8.hpp"

#include <cstdint>

namespace tally::detail {

utf8_step decode_utf8(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {1, lead, true};
  std::size_t length = 0;
  char32_t value = 0;
  // The range the second byte must fall in; it excludes overlong forms and surrogates.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, 0, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {i, 0, false};
    const std::uint8_t next = byte(at + i);
    const std::uint8_t min = i == 1 ? low : std::uint8_t{0x80};
    const std::uint8_t max = i == 1 ? high : std::uint8_t{0xBF};
    if (next < min || next > max) return {i, 0, false};
    value = (value << 6) | (next & 0x3Fu);
  }
  return {length, value, true};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t clean_from = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const utf8_step step = decode_utf8(bytes, at);
    if (!step.valid) {
      out.append(bytes.substr(clean_from, at - clean_from));
      out.append(replacement_character);
      clean_from = at + step.length;
    }
    at += step.length;
  }
  out.append(bytes.substr(clean_from));
  return out;
}

}  // namespace tally::detail
