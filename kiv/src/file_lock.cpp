// An exclusive lock on a whole file with a bounded wait: a hook must never hang its host,
// so after `patience` kiv gives up and reports instead of waiting forever.
#include "kiv/file_lock.hpp"

#include <cerrno>
#include <thread>

#include "platform/files.hpp"

namespace kiv {

result<file_lock, io_error> file_lock::acquire(const std::filesystem::path& path,
                                               std::chrono::milliseconds patience) {
  const int fd = platform::open_lock_file(path);
  if (fd == -1) return fail(io_error{"open lock file", path, errno, {}});
  file_lock lock(fd);  // closes fd on every path below

  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int err = platform::try_lock_exclusive(fd);
    if (err == 0) return lock;
    if (err != EWOULDBLOCK) return fail(io_error{"lock", path, err, {}});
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
    if (fd_ != -1) platform::close_file(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

file_lock::~file_lock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ != -1) platform::close_file(fd_);
}

}  // namespace kiv
