// POSIX implementation of files.hpp.
#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::platform {

// Thin wrappers that pass each call to the POSIX function and leave its errno for the caller. What
// they add lies in the open flags, which set how existing files, links and special files are
// treated, and in the few calls that return the errno value itself.
int create_new_file(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

int open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. A directory opens successfully here, so facts_of
  // is what tells it apart.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int open_lock_file(const std::filesystem::path& path) {
  // There is no O_TRUNC, so whatever an existing lock file holds is kept.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

int create_or_empty(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd == -1) return errno;
  ::close(fd);
  return 0;
}

std::ptrdiff_t read_some(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }

std::ptrdiff_t write_some(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

int flush_to_disk(int fd) { return ::fsync(fd); }

int close_file(int fd) { return ::close(fd); }

int facts_of(int fd, file_facts& facts) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  facts.kind = S_ISREG(st.st_mode)   ? file_kind::regular
               : S_ISDIR(st.st_mode) ? file_kind::directory
                                     : file_kind::other;
  facts.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int try_lock_exclusive(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  // A signal that interrupts the call is reported as a held lock, so a caller that retries on
  // EWOULDBLOCK needs no separate case for it.
  return errno == EINTR ? EWOULDBLOCK : errno;
}

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Both paths must be on one file system, or rename fails with EXDEV.
  return ::rename(from.c_str(), to.c_str());
}

int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()); }

}  // namespace kiv::platform
