// The file calls kiv makes, on C runtime descriptors, with one implementation per system:
// files.posix.cpp and files.win32.cpp, chosen by the build. Failures are errno values on
// every system (the Windows side maps the system's own codes onto the errno values they
// mean), so kiv's messages read the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kiv::platform {

// Each returns a descriptor, or -1 with errno set. None is inherited by child processes.
// A new file for writing, which must not exist yet (mode 0644 before the umask on POSIX).
int create_new_file(const std::filesystem::path& path);
// A file for reading; a directory fails with EISDIR where the system cannot open one.
int open_for_reading(const std::filesystem::path& path);
// The file for a lock, made if missing; a symbolic link is refused where the system has them.
int open_lock_file(const std::filesystem::path& path);
// Creates the file, or empties the one there, and closes it: 0, or an errno value.
int create_or_empty(const std::filesystem::path& path);

// Reads or writes at most `size` bytes: the count, or -1 with errno set (EINTR included).
std::ptrdiff_t read_some(int fd, void* data, std::size_t size);
std::ptrdiff_t write_some(int fd, const void* data, std::size_t size);
// Writes what the system holds of the file to the disk: 0, or -1 with errno set.
int flush_to_disk(int fd);
// 0, or -1 with errno set.
int close_file(int fd);

enum class file_kind : std::uint8_t { regular, directory, other };
struct file_facts {
  file_kind kind = file_kind::other;
  std::uint64_t size = 0;
};
// 0 and the facts of the open file `fd`, or -1 with errno set.
int facts_of(int fd, file_facts& facts);

// Takes an exclusive lock on the whole file without waiting: 0; EWOULDBLOCK while another
// process holds it; another errno value when the lock cannot be taken at all. Released
// when the descriptor is closed, and by the system when the process dies.
int try_lock_exclusive(int fd);

// Moves `from` over `to`, replacing it in one step, written through to the disk where the
// system can be asked to: 0, or -1 with errno set.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// 0, or -1 with errno set.
int remove_file(const std::filesystem::path& path);

}  // namespace kiv::platform
