// An exclusive advisory lock on a file, held for the lifetime of a file_lock object.
// kiv takes it around check-and-emit, so that hooks of several agents stopping at once
// queue one reminder between them.
#pragma once

#include <chrono>
#include <filesystem>

#include "kiv/io_error.hpp"
#include "kiv/result.hpp"

namespace kiv {

class file_lock {
 public:
  // Opens (creating if needed) the file at `path` and waits up to `patience` for an
  // exclusive lock on it. The lock is released when the object is destroyed, and by the
  // kernel if the process dies.
  static result<file_lock, io_error> acquire(const std::filesystem::path& path,
                                             std::chrono::milliseconds patience);

  file_lock(file_lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  file_lock& operator=(file_lock&& other) noexcept;
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;
  ~file_lock();

 private:
  explicit file_lock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kiv
