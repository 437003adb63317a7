// Whole-file I/O on POSIX descriptors: open with O_CLOEXEC (a tool started meanwhile must not
// inherit a fixture's descriptor), write or read in a loop that survives EINTR and short counts.
#include "version_changelog/file_io.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace version_changelog {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

unique_fd::~unique_fd() { reset(); }

int unique_fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void unique_fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, io_error> write_file(const std::filesystem::path& path,
                                         std::string_view bytes) {
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(io_error::from_errno("open file for writing", path, errno));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error::from_errno("write file", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // close() reports deferred write errors (for instance on a full disk), so it is checked.
  if (::close(fd.release()) != 0) {
    return std::unexpected(io_error::from_errno("close file", path, errno));
  }
  return {};
}

std::expected<std::string, io_error> read_file(const std::filesystem::path& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(io_error::from_errno("open file for reading", path, errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error::from_errno("read file", path, errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace version_changelog
