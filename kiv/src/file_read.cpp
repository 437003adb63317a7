// Bounded reads through the system's plain calls: open, stat, read. No stream library on
// this path, since it runs at every stop of the agent.
#include "kiv/file_read.hpp"

#include <cerrno>

#include "platform/files.hpp"

namespace kiv {
namespace {

// Closes the descriptor it owns when it goes out of scope.
class fd_guard {
 public:
  explicit fd_guard(int fd) noexcept : fd_(fd) {}
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  ~fd_guard() {
    if (fd_ != -1) platform::close_file(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

failure<read_error> error(read_errc code, const char* op, const std::filesystem::path& path,
                          int err, std::string detail = {}) {
  return fail(read_error{code, io_error{op, path, err, std::move(detail)}});
}

}  // namespace

result<std::string, read_error> read_fd_capped(int fd, std::size_t max_bytes,
                                               const std::filesystem::path& shown_as) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const std::ptrdiff_t n = platform::read_some(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Reading a directory opened as a file fails here on Linux.
      if (errno == EISDIR) return error(read_errc::is_directory, "read", shown_as, errno);
      return error(read_errc::io, "read", shown_as, errno);
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) {
      return error(read_errc::too_large, "read", shown_as, 0,
                   "larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
}

result<std::string, read_error> read_file_capped(const std::filesystem::path& path,
                                                 std::size_t max_bytes) {
  const fd_guard fd(platform::open_for_reading(path));
  if (fd.get() == -1) {
    const int err = errno;
    // Where a directory cannot be opened at all, it is refused as it is where it can.
    if (err == EISDIR) return error(read_errc::is_directory, "read", path, EISDIR);
    return error(err == ENOENT || err == ENOTDIR ? read_errc::not_found : read_errc::io, "open",
                 path, err);
  }
  platform::file_facts facts;
  if (platform::facts_of(fd.get(), facts) != 0) return error(read_errc::io, "stat", path, errno);
  if (facts.kind == platform::file_kind::directory) {
    return error(read_errc::is_directory, "read", path, EISDIR);
  }
  // FIFOs and devices could block or never end: only regular files are read.
  if (facts.kind != platform::file_kind::regular) {
    return error(read_errc::io, "read", path, 0, "not a regular file");
  }
  if (facts.size > max_bytes) {
    return error(read_errc::too_large, "read", path, 0,
                 "larger than " + std::to_string(max_bytes) + " bytes");
  }
  return read_fd_capped(fd.get(), max_bytes, path);
}

}  // namespace kiv
