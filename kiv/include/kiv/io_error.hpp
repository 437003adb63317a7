// The error of a failed file-system call: which call, on which path, and errno.
// Shared by the units that touch files (file_read, atomic_file, file_lock).
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

namespace kiv {

// A path as text for a message: UTF-8 on every system (Windows keeps paths as UTF-16, and
// path::string() would turn what its code page lacks into an exception).
inline std::string display_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct io_error {
  std::string operation;       // what kiv was doing, e.g. "open", "rename", "read"
  std::filesystem::path path;  // the file it concerns
  int err = 0;                 // errno, or 0 when the problem is not a system error
  std::string detail;          // used instead of strerror when err is 0

  [[nodiscard]] std::string message() const {
    return "cannot " + operation + " " + display_path(path) + ": " +
           (err != 0 ? std::string(std::strerror(err)) : detail);
  }
};

}  // namespace kiv
