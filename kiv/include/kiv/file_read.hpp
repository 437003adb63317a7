// Bounded whole-file reads. Every file kiv reads is small when healthy; a huge one is
// refused rather than read into memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "kiv/io_error.hpp"
#include "kiv/result.hpp"

namespace kiv {

enum class read_errc { not_found, is_directory, too_large, io };

struct read_error {
  read_errc code;
  io_error io;

  [[nodiscard]] std::string message() const { return io.message(); }
};

// Reads the whole regular file at `path` if it holds at most `max_bytes` bytes.
// Thread-safe; opens the file close-on-exec and closes it before returning.
result<std::string, read_error> read_file_capped(const std::filesystem::path& path,
                                                 std::size_t max_bytes);

// Reads descriptor `fd` to its end, refusing more than `max_bytes` bytes (too_large after
// reading max_bytes + 1). Does not close `fd`.
result<std::string, read_error> read_fd_capped(int fd, std::size_t max_bytes,
                                               const std::filesystem::path& shown_as);

}  // namespace kiv
