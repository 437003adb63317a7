// Whole-file reads and writes with errors as values, on top of an owning descriptor type.
// Fixtures write through these so that a failure names the file and the system's error.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "version_changelog/io_error.hpp"

namespace version_changelog {

// An owned file descriptor; -1 when empty. Move-only; closes on destruction, ignoring errors.
class unique_fd {
 public:
  unique_fd() noexcept = default;
  explicit unique_fd(int fd) noexcept : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd();

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() noexcept;
  // Closes now (no retry on EINTR: the descriptor is gone either way).
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// Creates `path` or truncates it, then writes exactly `bytes` to it.
[[nodiscard]] std::expected<void, io_error> write_file(const std::filesystem::path& path,
                                                       std::string_view bytes);

// The whole content of `path`, as bytes.
[[nodiscard]] std::expected<std::string, io_error> read_file(const std::filesystem::path& path);

}  // namespace version_changelog
