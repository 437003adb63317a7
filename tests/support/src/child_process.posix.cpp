// Child processes on POSIX: posix_spawnp with file actions and attributes that give the child
// a clean start whatever the suite's state, and a pidfd to learn of its end inside poll().
#include "child_process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT: POSIX declares it nowhere in a header

namespace version_changelog::detail {
namespace {

struct pipe_pair {
  unique_fd read;
  unique_fd write;
};

// A pipe whose ends are close-on-exec from birth and numbered 3 or above, so that the
// dup2 onto 0, 1 and 2 in the child can never clobber another of its pipe ends (even when
// the suite itself was started with a standard stream closed).
std::expected<pipe_pair, int> make_pipe() {
  std::array<int, 2> raw{};
  if (::pipe2(raw.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  unique_fd ends[2] = {unique_fd(raw[0]), unique_fd(raw[1])};
  for (auto& end : ends) {
    if (end.get() < 3) {
      const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return std::unexpected(errno);
      end = unique_fd(moved);
    }
  }
  return pipe_pair{std::move(ends[0]), std::move(ends[1])};
}

int set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

// posix_spawn attribute and file-action objects, destroyed however spawning ends.
struct spawn_setup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  bool attributes_ready = false;
  bool actions_ready = false;
  spawn_setup() = default;
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;
  ~spawn_setup() {
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

int prepare(spawn_setup& setup, int child_stdin, int child_stdout, int child_stderr) {
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return rc;
  setup.attributes_ready = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return rc;
  setup.actions_ready = true;

  // Every signal back to its default action (an ignored SIGPIPE must not leak into the tool),
  // nothing blocked, and a process group of its own so a time limit can stop all it started.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&setup.attributes, &all); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(&setup.attributes, &none); rc != 0) return rc;
  if (int rc = posix_spawnattr_setpgroup(&setup.attributes, 0); rc != 0) return rc;
  const auto flags = static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETPGROUP);
  if (int rc = posix_spawnattr_setflags(&setup.attributes, flags); rc != 0) return rc;

  if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_stdin, 0); rc != 0) return rc;
  if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_stdout, 1); rc != 0) return rc;
  if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_stderr, 2); rc != 0) return rc;
  // Descriptors that other code of the suite opened without close-on-exec stay behind too.
  return posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::expected<spawned_child, spawn_failure> spawn_child(const std::vector<std::string>& argv,
                                                        const std::vector<std::string>& envp) {
  auto in = make_pipe();
  if (!in) return std::unexpected(spawn_failure{"create pipe", in.error()});
  auto out = make_pipe();
  if (!out) return std::unexpected(spawn_failure{"create pipe", out.error()});
  auto err = make_pipe();
  if (!err) return std::unexpected(spawn_failure{"create pipe", err.error()});

  spawn_setup setup;
  if (int rc = prepare(setup, in->read.get(), out->write.get(), err->write.get()); rc != 0) {
    return std::unexpected(spawn_failure{"prepare spawn attributes", rc});
  }
  for (int fd : {in->write.get(), out->read.get(), err->read.get()}) {
    if (int rc = set_nonblocking(fd); rc != 0) {
      return std::unexpected(spawn_failure{"prepare spawn attributes", rc});
    }
  }

  std::vector<char*> arguments = c_strings(argv);
  std::vector<char*> environment = c_strings(envp);
  pid_t pid = -1;
  // glibc reports a failed exec as the result of posix_spawnp itself.
  const int rc = ::posix_spawnp(&pid, arguments[0], &setup.actions, &setup.attributes,
                                arguments.data(), environment.data());
  if (rc != 0) return std::unexpected(spawn_failure{"start program", rc});

  spawned_child child;
  child.pid = pid;
  child.stdin_write = std::move(in->write);
  child.stdout_read = std::move(out->read);
  child.stderr_read = std::move(err->read);
  // Works on a child that has already ended (it stays a zombie until reaped).
  // Through syscall(): the libc wrapper's header lacks C linkage for C++ in some releases.
  const auto watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (watch >= 0) {
    ::fcntl(watch, F_SETFD, FD_CLOEXEC);
    child.exit_watch = unique_fd(watch);
  }
  return child;  // the child's ends close here, leaving it the only holder
}

std::expected<std::optional<int>, int> try_reap(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (rc == pid) return std::optional<int>(status);
    if (rc == 0) return std::optional<int>();
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<int, int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

void signal_group(pid_t pid, int signal) noexcept { ::kill(-pid, signal); }

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace version_changelog::detail
