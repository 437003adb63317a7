// The text the large-output program prints, shared with the tests that check what its
// reports hold: numbered lines with the characters XML must escape, so that any byte lost,
// doubled or moved shows.
#pragma once

#include <cstddef>
#include <string>

#include <fmt/format.h>

namespace large_output {

// `bytes` bytes (a multiple of 64) of 64-byte lines, each naming `tag` and its number.
inline std::string text(std::size_t bytes, char tag) {
  std::string out;
  out.reserve(bytes);
  for (std::size_t line = 0; out.size() < bytes; ++line) {
    out += fmt::format("{} {:08} <&> \"quoted\" 'single'\tafter a tab {}\n", tag, line,
                       std::string(18, '.'));
  }
  return out;
}

constexpr std::size_t mib = std::size_t{1} << 20;

}  // namespace large_output
