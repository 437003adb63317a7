// Atomic replacement of a small file: write a temporary file in the same directory, flush
// it to disk, rename it over the target. A crash at any point leaves either the old
// content or the new one, never a torn file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "kiv/io_error.hpp"
#include "kiv/result.hpp"

namespace kiv {

// The system calls the atomic write makes, as a table so that tests can fail any one of
// them (the Nth call) and check that the target still holds the old or the new content.
// Each is its system's call on a C runtime descriptor: -1 (or a negative count) with errno
// set on failure.
struct fs_ops {
  int (*create)(const std::filesystem::path& path);  // a new file, which must not exist
  std::ptrdiff_t (*write)(int fd, const void* data, std::size_t size);
  int (*flush)(int fd);  // to the disk
  int (*close)(int fd);
  int (*replace)(const std::filesystem::path& from, const std::filesystem::path& to);
  int (*remove)(const std::filesystem::path& path);
};

// The real calls.
const fs_ops& system_fs_ops();

// Replaces the file at `target` with `bytes` (mode 0644 before the umask). On failure the
// target is untouched and the temporary file is removed. Not for use by two threads of one
// process on the same target at once; distinct processes are fine (unique temp names).
result<void, io_error> write_file_atomically(const std::filesystem::path& target,
                                             std::string_view bytes,
                                             const fs_ops& ops = system_fs_ops());

}  // namespace kiv
