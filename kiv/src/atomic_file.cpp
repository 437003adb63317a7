// The temp-file-and-rename write. Every system call goes through the fs_ops table, which
// is the seam the fault-injection tests use.
#include "kiv/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace kiv {
namespace {

constexpr fs_ops real_ops{platform::create_new_file, platform::write_some,
                          platform::flush_to_disk,   platform::close_file,
                          platform::replace_file,    platform::remove_file};

// A name no other writer uses: pid plus a per-process counter; O_EXCL catches the rest.
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const std::string suffix =
      ".tmp." + std::to_string(platform::process_number()) + '.' + std::to_string(counter++);
  // Built as UTF-8, which a path takes as such on every system.
  std::u8string name = u8".";
  name += target.filename().u8string();
  name.append(suffix.begin(), suffix.end());
  std::filesystem::path temp = target;
  temp.replace_filename(name);
  return temp;
}

failure<io_error> error(std::string op, const std::filesystem::path& path, int err) {
  return fail(io_error{std::move(op), path, err, {}});
}

}  // namespace

const fs_ops& system_fs_ops() { return real_ops; }

result<void, io_error> write_file_atomically(const std::filesystem::path& target,
                                             std::string_view bytes, const fs_ops& ops) {
  // A writer that died between create and rename leaves its temporary file behind; once its
  // pid is reused, our first name may be taken. Such a name is skipped for the next one.
  constexpr int max_name_attempts = 16;
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    temp = temp_path_for(target);
    fd = ops.create(temp);
    if (fd != -1 || errno != EEXIST) break;
  }
  if (fd == -1) return error("create", temp, errno);

  // From here on a failure removes the temporary file; the target was never touched.
  const auto abandon = [&](const char* op, int err) {
    ops.close(fd);
    ops.remove(temp);
    return error(op, temp, err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::ptrdiff_t n = ops.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    if (n == 0) return abandon("write", EIO);
    done += static_cast<std::size_t>(n);
  }
  if (ops.flush(fd) != 0) return abandon("flush", errno);
  // Don't retry close on EINTR: the descriptor is gone either way.
  if (ops.close(fd) != 0) {
    const int err = errno;
    ops.remove(temp);
    return error("close", temp, err);
  }
  if (ops.replace(temp, target) != 0) {
    const int err = errno;
    ops.remove(temp);
    return error("rename onto " + display_path(target) + " from", temp, err);
  }
  // The directory is not flushed after the rename. Losing the rename in a power cut
  // brings the old content back, which kiv's callers tolerate (a reminder is repeated,
  // never lost), and it saves a sync on every write.
  return {};
}

}  // namespace kiv
