// Text of a child's captured bytes: UTF-8 decoding that never fails, trimming by the
// Unicode White_Space property, and the "quiet" test the cases apply to a tool's stdout.
// Everything here is pure and works on UTF-8 held in std::string / std::string_view.
#pragma once

#include <string>
#include <string_view>

namespace version_changelog {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes `bytes` as UTF-8, replacing each maximal invalid subsequence with U+FFFD, the way
// the Unicode standard recommends. Valid input comes back unchanged; nothing is trimmed.
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

// True for the 25 code points that carry the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t code_point) noexcept;

// `text` without its leading and trailing White_Space characters.
// Precondition: `text` is valid UTF-8 (for instance the result of decode_lossy).
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// A tool's stdout is quiet when nothing but White_Space is left of its text.
[[nodiscard]] bool is_quiet(std::string_view text) noexcept;

// `text` with the ASCII letters A-Z lowered. Full Unicode lower-casing maps no non-ASCII
// character onto an ASCII letter other than 'i' and 'k' (U+0130, U+212A), so for a search
// of a word such as "semver" this finds exactly what full lower-casing would find.
[[nodiscard]] std::string ascii_lowercase(std::string_view text);

}  // namespace version_changelog
