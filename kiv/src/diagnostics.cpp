// Error lines on standard error, made safe for a terminal. Each line is built first and
// written with one fwrite, then flushed, so that it leaves the process whole even when
// the process ends right after.
#include "kiv/diagnostics.hpp"

namespace kiv {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  return out;
}

void report(std::FILE* sink, std::string_view command, std::string_view message) {
  std::string line = "kiv";
  if (!command.empty()) {
    line += ' ';
    line += command;
  }
  line += ": ";
  line += printable(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), sink);
  std::fflush(sink);
}

}  // namespace kiv
