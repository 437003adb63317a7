// The temp-file-and-rename write. Every system call goes through the fs_ops table, which
// is the seam the fault-injection tests use.
#include "kiv/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kiv {
namespace {

int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t sys_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }
int sys_unlink(const char* path) { return ::unlink(path); }

constexpr fs_ops real_ops{sys_open, sys_write, sys_fsync, sys_close, sys_rename, sys_unlink};

// A name no other writer uses: pid plus a per-process counter; O_EXCL catches the rest.
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp.";
  name += std::to_string(::getpid());
  name += '.';
  name += std::to_string(counter++);
  std::filesystem::path temp = target;
  temp.replace_filename(name);
  return temp;
}

failure<io_error> error(std::string op, const std::filesystem::path& path, int err) {
  return fail(io_error{std::move(op), path, err, {}});
}

}  // namespace

const fs_ops& posix_fs_ops() { return real_ops; }

result<void, io_error> write_file_atomically(const std::filesystem::path& target,
                                             std::string_view bytes, const fs_ops& ops) {
  // A writer that died between create and rename leaves its temporary file behind; once its
  // pid is reused, our first name may be taken. Such a name is skipped for the next one.
  constexpr int max_name_attempts = 16;
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    temp = temp_path_for(target);
    fd = ops.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd != -1 || errno != EEXIST) break;
  }
  if (fd == -1) return error("create", temp, errno);

  // From here on a failure removes the temporary file; the target was never touched.
  const auto abandon = [&](const char* op, int err) {
    ops.close(fd);
    ops.unlink(temp.c_str());
    return error(op, temp, err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ops.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    if (n == 0) return abandon("write", EIO);
    done += static_cast<std::size_t>(n);
  }
  if (ops.fsync(fd) != 0) return abandon("flush", errno);
  // Don't retry close on EINTR: the descriptor is gone either way.
  if (ops.close(fd) != 0) {
    const int err = errno;
    ops.unlink(temp.c_str());
    return error("close", temp, err);
  }
  if (ops.rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ops.unlink(temp.c_str());
    return error("rename onto " + target.string() + " from", temp, err);
  }
  // The directory is not flushed after the rename. Losing the rename in a power cut
  // brings the old content back, which kiv's callers tolerate (a reminder is repeated,
  // never lost), and it saves a sync on every write.
  return {};
}

}  // namespace kiv
