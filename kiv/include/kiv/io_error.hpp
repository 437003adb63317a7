// The error of a failed file-system call: which call, on which path, and errno.
// Shared by the units that touch files (file_read, atomic_file, file_lock).
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

namespace kiv {

struct io_error {
  std::string operation;       // what kiv was doing, e.g. "open", "rename", "read"
  std::filesystem::path path;  // the file it concerns
  int err = 0;                 // errno, or 0 when the problem is not a system error
  std::string detail;          // used instead of strerror when err is 0

  [[nodiscard]] std::string message() const {
    return "cannot " + operation + " " + path.string() + ": " +
           (err != 0 ? std::string(std::strerror(err)) : detail);
  }
};

}  // namespace kiv
