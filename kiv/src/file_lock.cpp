// flock(2)-based exclusive lock with a bounded wait: a hook must never hang its host,
// so after `patience` kiv gives up and reports instead of waiting forever.
#include "kiv/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kiv {

result<file_lock, io_error> file_lock::acquire(const std::filesystem::path& path,
                                               std::chrono::milliseconds patience) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd == -1) return fail(io_error{"open lock file", path, errno, {}});
  file_lock lock(fd);  // closes fd on every path below

  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(io_error{"lock", path, errno, {}});
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(io_error{"lock", path, 0, "still held by another process after " +
                                               std::to_string(patience.count()) + " ms"});
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

file_lock& file_lock::operator=(file_lock&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

file_lock::~file_lock() {
  // Closing the last descriptor of the open file releases the flock.
  if (fd_ != -1) ::close(fd_);
}

}  // namespace kiv
