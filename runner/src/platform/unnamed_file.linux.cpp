// Unnamed files on Linux: O_TMPFILE opens an inode with no directory entry; linkat through
// /proc/self/fd gives it one (AT_EMPTY_PATH would need a capability).
#include "platform/unnamed_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace tally::detail {

expected<unique_fd, int> open_unnamed_file(const std::string& directory, unsigned mode) {
  const std::string where = directory.empty() ? std::string(".") : directory;
  const int fd =
      ::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return unexpected(errno);
  unique_fd file(fd);
  // Without /proc (a bare container) the file could never be named: the caller is told now,
  // while it can still write under a name, rather than once the report is complete.
  if (::access(fmt::format("/proc/self/fd/{}", fd).c_str(), F_OK) != 0) return unexpected(errno);
  return file;
}

expected<void, int> name_unnamed_file(int fd, const std::string& path) {
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return unexpected(errno);
  }
  return {};
}

}  // namespace tally::detail
