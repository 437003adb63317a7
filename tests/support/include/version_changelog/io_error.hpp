// The error value of every file-system step of the suite's fixtures and of locating the tool:
// what was being done, to which path, and the system's error. Its diagnostic form is what a
// failed fixture step shows after tally's fixed unexpected-error text.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace version_changelog {

struct io_error {
  std::string operation;         // in the caller's words: "write file", "create directory", ...
  std::filesystem::path path;    // the path the operation concerned
  std::error_code code;          // the system's error (errno in the generic category)

  // From an errno value.
  [[nodiscard]] static io_error from_errno(std::string operation, std::filesystem::path path,
                                           int errno_value);
};

// IoError { operation: "write file", path: "/tmp/x/ready", code: 21, message: "Is a directory" }
[[nodiscard]] std::string tally_debug(const io_error& error);

}  // namespace version_changelog
