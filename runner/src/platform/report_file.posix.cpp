// Report files written beside their target and renamed into place, and the premature-exit
// marker. POSIX calls throughout: the rename is what makes the replacement atomic, and the
// fsync before it keeps a power cut from leaving an empty file under the target's name.
#include "report/report_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <system_error>

#include <fmt/format.h>

#include "platform/unnamed_file.hpp"

namespace tally::detail {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The file a report to `target` replaces: symbolic links are followed, so that a link stays
// and the file it names gets the report, as a plain open for writing would do, even when that
// file does not exist yet.
std::string resolve_links(std::string path) {
  constexpr int max_links = 40;  // the system's own limit on a chain of links
  for (int followed = 0; followed < max_links; ++followed) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    std::string destination(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlink(path.c_str(), destination.data(), destination.size());
    if (length < 0) return path;
    destination.resize(static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (!destination.starts_with('/') && slash != std::string::npos) {
      destination.insert(0, path, 0, slash + 1);  // relative to the link's own directory
    }
    path = std::move(destination);
  }
  return path;  // a loop of links: opening it fails and says so
}

// ".NAME.tmp.PID.N" in the target's directory: the same file system, so the rename is atomic.
std::string temp_name_for(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const auto slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return fmt::format("{}.{}.tmp.{}.{}", directory, name, ::getpid(), counter++);
}

std::string directory_of(const std::string& target) {
  const auto slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// Whether `text` is a decimal number (no sign, no space) that fits a pid; sets `pid`.
bool parse_pid(std::string_view text, pid_t& pid) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pid = static_cast<pid_t>(value);
  return value > 0;
}

// Removes the temporaries ".NAME.tmp.PID.N" of `target` whose process is gone: runs killed
// before they could remove their own. Best effort; a process that still runs (another run
// writing the same report) keeps its file.
void remove_stale_temporaries(const std::string& target) {
  const std::string directory = directory_of(target);
  const std::string prefix = fmt::format(".{}.tmp.", target.substr(directory.size()));
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(
      ::opendir(directory.empty() ? "." : directory.c_str()), ::closedir);
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    const auto dot = rest.find('.');
    pid_t pid = 0;
    pid_t number = 0;
    if (dot == std::string_view::npos || !parse_pid(rest.substr(0, dot), pid) ||
        (rest.substr(dot + 1) != "0" && !parse_pid(rest.substr(dot + 1), number))) {
      continue;
    }
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlink((directory + std::string(name)).c_str());
  }
}

}  // namespace

report_file::report_file(const std::string& target) : target_(resolve_links(target)) {
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe: there is no previous report to keep, and nothing to rename over.
    file_ = std::fopen(target_.c_str(), "we");
    if (file_ == nullptr) throw_errno(errno, fmt::format("cannot open {}", target));
    return;
  }
  remove_stale_temporaries(target_);
  int fd = -1;
  if (auto unnamed = open_unnamed_file(directory_of(target_), 0644)) {
    fd = unnamed->release();
    unnamed_ = true;
  } else {
    // A name left behind by a dead run whose pid has come round again is skipped.
    constexpr int max_name_attempts = 16;
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
      temp_ = temp_name_for(target_);
      fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) throw_errno(errno, fmt::format("cannot open {}", target));
  }
  // The new report keeps the access rights of the one it replaces.
  if (exists) (void)::fchmod(fd, existing.st_mode & 07777);
  file_ = ::fdopen(fd, "w");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    if (!unnamed_) ::unlink(temp_.c_str());
    throw_errno(error, fmt::format("cannot open {}", target));
  }
}

report_file::~report_file() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool report_file::replaces() const noexcept { return unnamed_ || !temp_.empty(); }

void report_file::commit() {
  const std::string what = fmt::format("write to {}", target_);
  if (std::fflush(file_) != 0) throw_errno(errno, what);
  if (replaces() && ::fsync(::fileno(file_)) != 0) throw_errno(errno, what);
  if (unnamed_) {
    // The complete file takes a temporary name only now, for the rename that replaces the
    // target atomically: a run killed before this point leaves nothing behind.
    constexpr int max_name_attempts = 16;
    expected<void, int> named = unexpected(EEXIST);
    for (int attempt = 0; attempt < max_name_attempts && !named && named.error() == EEXIST;
         ++attempt) {
      temp_ = temp_name_for(target_);
      named = name_unnamed_file(::fileno(file_), temp_);
    }
    if (!named) {
      temp_.clear();
      throw_errno(named.error(), what);
    }
    unnamed_ = false;
  }
  std::FILE* file = file_;
  file_ = nullptr;
  // Don't retry fclose: the stream is gone either way.
  if (std::fclose(file) != 0) throw_errno(errno, what);
  if (temp_.empty()) return;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw_errno(errno, what);
  temp_.clear();
}

premature_exit_marker::premature_exit_marker(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno(errno, fmt::format("TEST_PREMATURE_EXIT_FILE: cannot create {}", path_));
  ::close(fd);
}

void premature_exit_marker::run_completed() noexcept {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace tally::detail
