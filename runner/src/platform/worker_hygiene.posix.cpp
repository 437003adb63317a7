// Linux implementation of a worker's hygiene: descriptors, child processes and the end of
// the parent. The parent-death handler and what it calls use only async-signal-safe calls
// and no allocation: it may interrupt a case anywhere, malloc included.
#include "platform/worker_hygiene.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace tally::detail {
namespace {

std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

// Appends the decimal digits of `value` at `out`; returns the end. `out` has room.
char* append_number(char* out, long value) noexcept {
  return std::to_chars(out, out + 24, value).ptr;
}

char* append_text(char* out, const char* text) noexcept {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// Reads the space-separated numbers of `fd` to its end, calling `f` with each one.
// Async-signal-safe.
template <class F>
void read_numbers(int fd, F&& f) noexcept {
  char buffer[512];
  long value = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        f(static_cast<pid_t>(value));
        value = 0;
        in_number = false;
      }
    }
  }
  if (in_number) f(static_cast<pid_t>(value));
}

// Calls `f` with the pid of each child of each thread of this process, as listed in
// /proc/self/task/<tid>/children. Returns false when no such file could be read (no /proc,
// or a kernel built without them). Async-signal-safe: no allocation, no stdio.
template <class F>
bool visit_children(F&& f) noexcept {
  const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return false;
  bool any_read = false;
  alignas(struct dirent64) char entries[2048];
  for (;;) {
    const ssize_t n = ::getdents64(tasks, entries, sizeof entries);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      unsigned short length = 0;
      std::memcpy(&length, entries + at + offsetof(struct dirent64, d_reclen), sizeof length);
      const char* name = entries + at + offsetof(struct dirent64, d_name);
      at += length;
      if (name[0] < '0' || name[0] > '9') continue;  // "." and ".."
      char path[64];
      char* end = append_text(append_text(path, name), "/children");
      *end = '\0';
      const int fd = ::openat(tasks, path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;  // the thread ended meanwhile, or no such file
      any_read = true;
      read_numbers(fd, f);
      ::close(fd);
    }
  }
  ::close(tasks);
  return any_read;
}

void kill_process_and_group(pid_t pid) noexcept {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);  // its group, if it leads one (a setsid'ed child does)
  ::kill(pid, SIGKILL);
}

// Reaps ended children until none is left or `milliseconds` have passed. Async-signal-safe.
void reap_for(int milliseconds) noexcept {
  const timespec pause{0, 1'000'000};
  for (int waited = 0;; ++waited) {
    for (;;) {
      const pid_t got = ::waitpid(-1, nullptr, WNOHANG | __WALL);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      if (got < 0) return;  // ECHILD: no child left
      break;                // children left, none ended yet
    }
    if (waited >= milliseconds) return;
    ::nanosleep(&pause, nullptr);
  }
}

// Kills the children (and the groups they lead), a few rounds for the orphans they leave to
// this process, then this process's group, this process included. Does not return.
// Async-signal-safe.
[[noreturn]] void end_children_then_group() noexcept {
  for (int round = 0; round < 4; ++round) {
    int seen = 0;
    visit_children([&seen](pid_t pid) {
      kill_process_and_group(pid);
      ++seen;
    });
    if (seen == 0) break;
    // Reaped, they hand their own orphans to this process (a subreaper), seen next round.
    reap_for(50);
  }
  ::kill(0, SIGKILL);
  ::kill(::getpid(), SIGKILL);  // in case this process is not in the group it leads
  ::_exit(1);
}

extern "C" void on_parent_death(int) { end_children_then_group(); }

// The children of this process found through the parent field of every /proc/<pid>/stat:
// for kernels without the children files.
std::vector<pid_t> children_from_stat_files() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] == '\0' || close[2] == '\0') continue;
    const char* ppid_text = close + 4;  // past ") S "
    if (ppid_text >= text + n) continue;
    long ppid = 0;
    std::from_chars(ppid_text, text + n, ppid);
    if (ppid == self) {
      long pid = 0;
      std::from_chars(entry->d_name, entry->d_name + std::strlen(entry->d_name), pid);
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

}  // namespace

// ---- Descriptors ----

std::vector<int> program_descriptors() {
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      int fd = -1;
      const char* name = entry->d_name;
      const auto [end, error] = std::from_chars(name, name + std::strlen(name), fd);
      if (error == std::errc{} && *end == '\0' && fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
  }
  rlimit limit{};
  rlim_t highest = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < highest) highest = limit.rlim_cur;
  for (rlim_t fd = 0; fd < highest; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0) fds.push_back(static_cast<int>(fd));
  }
  return fds;
}

std::error_code close_descriptors_except(std::span<const int> keep) {
  std::vector<unsigned> kept;
  for (const int fd : keep) {
    if (fd >= 0) kept.push_back(static_cast<unsigned>(fd));
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());

  unsigned first = 0;
  bool have_close_range = true;
  for (std::size_t i = 0; i <= kept.size() && have_close_range; ++i) {
    const bool last_gap = i == kept.size();
    if (!last_gap && kept[i] == first) {  // no gap before this one
      first = kept[i] + 1;
      continue;
    }
    const unsigned last = last_gap ? ~0U : kept[i] - 1;
    if (::close_range(first, last, 0) != 0) {
      if (errno != ENOSYS) return last_error();
      have_close_range = false;
      break;
    }
    if (!last_gap) first = kept[i] + 1;
  }
  if (have_close_range) return {};

  // Kernels before 5.9: close each open descriptor that is not kept.
  const std::vector<int> open = program_descriptors();
  for (const int fd : open) {
    if (!std::binary_search(kept.begin(), kept.end(), static_cast<unsigned>(fd))) ::close(fd);
  }
  return {};
}

expected<int, std::error_code> move_descriptor_high(int fd, int at_least) noexcept {
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, at_least);
  if (moved < 0 && errno == EINVAL) {
    // The limit does not reach `at_least`: the highest free number below it, searching down.
    // A few hundred fcntl calls at most, once per worker.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return unexpected(last_error());
    const rlim_t top = std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(at_least));
    int error = EMFILE;  // no free number above `fd`
    for (rlim_t number = top; number-- > static_cast<rlim_t>(fd) + 1;) {
      const int candidate = static_cast<int>(number);
      if (::fcntl(candidate, F_GETFD) != -1 || errno != EBADF) continue;
      moved = ::dup3(fd, candidate, O_CLOEXEC);
      if (moved < 0) error = errno;
      break;
    }
    if (moved < 0) return unexpected(std::error_code(error, std::generic_category()));
  }
  if (moved < 0) return unexpected(last_error());
  ::close(fd);
  return moved;
}

std::error_code stdin_from_null() noexcept {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  if (fd == STDIN_FILENO) {  // 0 was closed: the new one took its place
    if (::fcntl(fd, F_SETFD, 0) != 0) return last_error();
    return {};
  }
  const bool moved = ::dup2(fd, STDIN_FILENO) == STDIN_FILENO;  // dup2 clears close-on-exec
  const std::error_code error = moved ? std::error_code{} : last_error();
  ::close(fd);
  return error;
}

expected<struct stat, std::error_code> descriptor_identity(int fd) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(last_error());
  return info;
}

bool descriptor_is(int fd, const struct stat& identity) noexcept {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_dev == identity.st_dev &&
         info.st_ino == identity.st_ino;
}

expected<unique_fd, std::error_code> reopen_parent_descriptor(pid_t parent, int parent_fd,
                                                                   int flags) noexcept {
  char path[64];
  char* end = append_text(path, "/proc/");
  end = append_number(end, parent);
  end = append_text(end, "/fd/");
  end = append_number(end, parent_fd);
  *end = '\0';
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) return unexpected(last_error());
  return unique_fd(fd);
}

// ---- Child processes ----

std::error_code set_child_subreaper(bool on) noexcept {
  if (::prctl(PR_SET_CHILD_SUBREAPER, on ? 1UL : 0UL, 0UL, 0UL, 0UL) != 0) return last_error();
  return {};
}

std::size_t reap_exited_children() noexcept {
  std::size_t reaped = 0;
  for (;;) {
    const pid_t got = ::waitpid(-1, nullptr, WNOHANG | __WALL);
    if (got > 0) {
      ++reaped;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return reaped;
    }
  }
}

bool has_live_children() noexcept {
  for (;;) {
    siginfo_t info{};
    // Without WNOWAIT: an ended child found here is reaped, and the question asked again.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | __WALL) != 0) {
      if (errno == EINTR) continue;
      return false;  // ECHILD: no child at all
    }
    if (info.si_pid == 0) return true;  // children, none of them ended
  }
}

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  if (!visit_children([&children](pid_t pid) { children.push_back(pid); })) {
    children = children_from_stat_files();
  }
  std::sort(children.begin(), children.end());
  children.erase(std::unique(children.begin(), children.end()), children.end());
  return children;
}

std::size_t end_child_processes(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::size_t ended = 0;
  for (;;) {
    std::vector<pid_t> children = child_processes();
    if (children.empty()) return ended;
    for (const pid_t pid : children) kill_process_and_group(pid);
    // Reap these before listing again, so that their orphans have come to this process.
    while (!children.empty()) {
      std::erase_if(children, [&ended](pid_t pid) {
        const pid_t got = ::waitpid(pid, nullptr, WNOHANG | __WALL);
        if (got == pid) ++ended;
        return got == pid || (got < 0 && errno == ECHILD);
      });
      if (children.empty()) break;
      if (std::chrono::steady_clock::now() >= deadline) return ended;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// ---- The end of the parent ----

int parent_death_signal() noexcept { return SIGRTMAX - 1; }

std::error_code end_group_when_parent_dies(pid_t parent) noexcept {
  const int signal = parent_death_signal();
  struct sigaction action {};
  action.sa_handler = on_parent_death;
  sigfillset(&action.sa_mask);  // nothing interrupts the ending
  if (::sigaction(signal, &action, nullptr) != 0) return last_error();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  if (const int error = ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr); error != 0) {
    return {error, std::generic_category()};
  }
  if (::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(signal), 0UL, 0UL, 0UL) != 0) {
    return last_error();
  }
  // The parent may have died before the request: then no signal will come.
  if (::getppid() != parent) end_children_then_group();
  return {};
}

bool parent_death_armed() noexcept {
  int asked = 0;
  if (::prctl(PR_GET_PDEATHSIG, &asked, 0UL, 0UL, 0UL) != 0 || asked != parent_death_signal()) {
    return false;
  }
  struct sigaction now {};
  return ::sigaction(asked, nullptr, &now) == 0 && now.sa_handler == on_parent_death;
}

}  // namespace tally::detail
