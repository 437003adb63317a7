// UTF-8 reading shared by the report forms: one step of decoding that tells a well-formed
// sequence from the maximal ill-formed part to replace, and lossy conversion of captured
// output, in which each such part becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tally::detail {

struct utf8_step {
  std::size_t length;  // bytes consumed, at least 1
  char32_t code_point;  // valid only when `valid`
  bool valid;
};

// Decodes the sequence at text[at] (at < text.size()). An ill-formed sequence consumes the
// longest prefix that could have begun a well-formed one (at least one byte), so a truncated
// character counts as one error, as Unicode's "maximal subpart" practice has it.
utf8_step decode_utf8(std::string_view text, std::size_t at) noexcept;

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// `bytes` with every ill-formed part replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tally::detail
