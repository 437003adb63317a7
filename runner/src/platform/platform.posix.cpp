// POSIX implementation of the runner's platform services.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <fmt/format.h>

namespace tally::detail {

// Small services over POSIX calls. They keep no shared variables, but several change state of the
// whole process: the standard descriptors and the SIGPIPE disposition. Functions that can fail
// with a reason return it as text, the others fall back quietly.
void name_current_thread(std::string_view name) noexcept {
  char buffer[16] = {};  // Linux allows 15 bytes and the terminating zero
  name.copy(buffer, std::min<std::size_t>(name.size(), sizeof buffer - 1));
  pthread_setname_np(pthread_self(), buffer);
}

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

std::string program_name_of(std::string_view path) {
  // "/usr/bin/tally" gives "tally"; a path without a slash is returned whole.
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string host_name() {
  char buffer[256] = {};
  // The last byte is never offered to gethostname, so a truncated name still ends in zero.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
  return buffer;
}

expected<void, std::string> touch_file(std::string_view path) {
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return unexpected(
        fmt::format("cannot create {}: {}", name, std::generic_category().message(errno)));
  }
  const int updated = ::futimens(fd, nullptr);
  // Saved now because close may overwrite errno before the message is built.
  const int error = errno;
  ::close(fd);
  if (updated != 0) {
    return unexpected(
        fmt::format("cannot update the time of {}: {}", name, std::generic_category().message(error)));
  }
  return {};
}

void secure_standard_descriptors() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only EBADF means the descriptor is closed.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since the ones below it are open by now.
    const int opened = ::open("/dev/null", O_RDONLY);
    // When the numbers match, the descriptor is deliberately left open to keep the slot taken.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

ignore_broken_pipe::ignore_broken_pipe() noexcept : previous_(std::signal(SIGPIPE, SIG_IGN)) {}

ignore_broken_pipe::~ignore_broken_pipe() {
  // SIG_ERR means the constructor changed nothing, so there is nothing to put back.
  if (previous_ != SIG_ERR) std::signal(SIGPIPE, previous_);
}

}  // namespace tally::detail
