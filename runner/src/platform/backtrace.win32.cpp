// Stack capture for failed checks on Windows: the return addresses of the calling thread's
// frames, as the system walks them. Names, files and lines need the debugger's symbol files,
// which a test program does not ship with: a debugger resolves the addresses.
#include "platform/backtrace.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "platform/win32_text.hpp"

namespace tally::detail {

std::string capture_backtrace(int skip) noexcept {
  try {
    void* frames[128];
    const USHORT count = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 128, frames,
                                                    nullptr);
    if (count == 0) return "  (no backtrace available)\n";
    std::string text;
    for (USHORT i = 0; i < count; ++i) {
      text += fmt::format("{:>4}: {}\n", i, frames[i]);
    }
    return text;
  } catch (...) {
    return "  (no backtrace available)\n";
  }
}

}  // namespace tally::detail
