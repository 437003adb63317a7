// POSIX implementation of the console's descriptor calls.
#include "platform/output_descriptor.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tally::detail {

// Thin wrappers over fstat, write and poll that keep no state and hand errno back as a value from
// the writes and waits. After write_once returns 0 for a full descriptor, a caller can wait in
// takes_more or wait_output_or_signal and write again. An interrupted wait looks like nothing
// being ready, so callers have to loop.
bool is_regular_file(int fd) noexcept {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

expected<std::size_t, int> write_once(int fd, const char* data, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0 || size == 0) return static_cast<std::size_t>(n);
    if (n == 0) return unexpected(EIO);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return unexpected(errno);
  }
}

std::size_t pipe_piece() noexcept { return PIPE_BUF; }

expected<bool, int> takes_more(int fd, bool wait) noexcept {
  pollfd ready{fd, POLLOUT, 0};
  // A timeout of -1 waits without limit, while 0 only looks and returns at once.
  const int n = ::poll(&ready, 1, wait ? -1 : 0);
  if (n < 0) {
    if (errno == EINTR) return false;
    return unexpected(errno);
  }
  return n == 1 && (ready.revents & POLLOUT) != 0;
}

expected<output_or_signal, int> wait_output_or_signal(int output_fd, int signal_fd) noexcept {
  pollfd fds[] = {{output_fd, POLLOUT, 0}, {signal_fd, POLLIN, 0}};
  if (::poll(fds, 2, -1) < 0) {
    if (errno == EINTR) return output_or_signal{};
    return unexpected(errno);
  }
  // poll reports POLLERR and POLLHUP unasked, so any event counts as ready.
  return output_or_signal{fds[0].revents != 0, fds[1].revents != 0};
}

}  // namespace tally::detail
