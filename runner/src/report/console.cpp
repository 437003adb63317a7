// Checked writes to the report's stream.
#include "report/console.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace tally::detail {
namespace {

[[noreturn]] void throw_write_error() {
  const int error = errno != 0 ? errno : EIO;
  throw std::system_error(error, std::generic_category(), "write to the report");
}

}  // namespace

void console::plain(std::string_view text) {
  if (text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) throw_write_error();
}

void console::coloured(std::string_view text, colour c) {
  if (!colour_) return plain(text);
  plain(fmt::format("\x1b[3{}m{}\x1b[0m", static_cast<int>(c), text));
}

void console::flush() {
  errno = 0;
  if (std::fflush(stream_) != 0) throw_write_error();
}

}  // namespace tally::detail
