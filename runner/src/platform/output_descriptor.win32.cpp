// Windows implementation of the console's descriptor calls. The C runtime's descriptors are
// blocking: every write takes all it is given or fails, and a descriptor always takes more.
#include "platform/output_descriptor.hpp"

#include <io.h>

#include <cerrno>
#include <climits>

#include "platform/win32_text.hpp"

namespace tally::detail {

bool is_regular_file(int fd) noexcept {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

expected<std::size_t, int> write_once(int fd, const char* data, std::size_t size) noexcept {
  if (size == 0) return std::size_t{0};
  const unsigned piece = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  const int n = ::_write(fd, data, piece);
  if (n > 0) return static_cast<std::size_t>(n);
  return unexpected(n == 0 ? EIO : errno);
}

std::size_t pipe_piece() noexcept { return 4096; }

expected<bool, int> takes_more(int /*fd*/, bool /*wait*/) noexcept { return true; }

expected<output_or_signal, int> wait_output_or_signal(int /*output_fd*/,
                                                      int /*signal_fd*/) noexcept {
  return output_or_signal{true, false};
}

}  // namespace tally::detail
