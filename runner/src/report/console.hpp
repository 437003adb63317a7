// The report's output channel: standard output (or a file), with optional colour. Every write
// is checked; a failed write throws std::system_error, which the run turns into
// "error: io error when listing tests: ..." and status 101.
#pragma once

#include <cstdio>
#include <string_view>

namespace tally::detail {

// The four colours the report uses, as terminal colour numbers.
enum class colour : int { red = 1, green = 2, yellow = 3, cyan = 6 };

class console {
 public:
  // Writes to `stream`, which the console does not own. `use_colour` adds ANSI colour codes.
  console(std::FILE* stream, bool use_colour) noexcept : stream_(stream), colour_(use_colour) {}

  void plain(std::string_view text);
  void coloured(std::string_view text, colour c);
  // Pushes buffered text to the stream's destination; throws on failure.
  void flush();

  [[nodiscard]] bool uses_colour() const noexcept { return colour_; }

 private:
  std::FILE* stream_;
  bool colour_;
};

}  // namespace tally::detail
