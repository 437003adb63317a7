// posix_spawn with three pipes, drained by one poll loop against a deadline.
// The parent's ends are close-on-exec from birth, so no other child of this process (ctest
// may run several) can keep a pipe open and stall the loop.
#include "child_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace faults {
namespace {

// Sole owner of one descriptor, closed on destruction, on reset and when another is moved in. A
// value of -1 means it holds none, which run_child also reads as the sign that a stream has ended.
class fd_owner {
 public:
  explicit fd_owner(int fd = -1) noexcept : fd_(fd) {}
  fd_owner(fd_owner&& other) noexcept : fd_(other.release()) {}
  fd_owner& operator=(fd_owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  ~fd_owner() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct pipe_pair {
  fd_owner read;
  fd_owner write;
};

pipe_pair make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return {fd_owner(fds[0]), fd_owner(fds[1])};
}

class spawn_actions {
 public:
  spawn_actions() { posix_spawn_file_actions_init(&actions_); }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
  ~spawn_actions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class spawn_attributes {
 public:
  spawn_attributes() { posix_spawnattr_init(&attr_); }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;
  ~spawn_attributes() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
};

// The pointers reach into the strings of `items`, which must outlive the result and stay
// unchanged. The closing null pointer is how posix_spawn finds the end of the arguments and of the
// environment.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (const auto& item : items) pointers.push_back(const_cast<char*>(item.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

child_outcome run_child(const child_request& request) {
  pipe_pair in = make_pipe();
  pipe_pair out = make_pipe();
  pipe_pair err = make_pipe();

  spawn_actions actions;
  // The copies made by dup2 are not close-on-exec, so the child keeps descriptors 0, 1 and 2 while
  // the original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
  if (!request.cwd.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), request.cwd.c_str());

  // Own process group (so a deadline kills grandchildren too), default signal handling.
  spawn_attributes attr;
  sigset_t all{};
  sigset_t none{};
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the mask of blocked ones would otherwise pass through exec to the child.
  posix_spawnattr_setsigdefault(attr.get(), &all);
  posix_spawnattr_setsigmask(attr.get(), &none);
  // Group 0 asks for a new group whose id is the child's own pid, which is what lets the kill of
  // -pid below reach the whole group.
  posix_spawnattr_setpgroup(attr.get(), 0);
  posix_spawnattr_setflags(attr.get(), static_cast<short>(POSIX_SPAWN_SETPGROUP |
                                                          POSIX_SPAWN_SETSIGDEF |
                                                          POSIX_SPAWN_SETSIGMASK));

  auto argv = c_strings(request.argv);
  auto envp = c_strings(request.env);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, request.argv.at(0).c_str(), actions.get(), attr.get(),
                             argv.data(), envp.data());
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + request.argv[0]);
  // The parent must drop its copies of the child's ends: while it held a write end, reading stdout
  // or stderr would never reach end of file.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  // Payload first: small enough for the pipe, and a child that does not read gets EOF.
  if (request.stdin_bytes) {
    std::string_view rest = *request.stdin_bytes;
    // Writing to a child that has closed its stdin would otherwise end this process with SIGPIPE;
    // with the signal ignored, the write fails and the loop gives up on the rest. The setting is
    // process-wide, so the previous one is put back.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    while (!rest.empty()) {
      const ssize_t n = ::write(in.write.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::signal(SIGPIPE, previous);
  }
  // Signals the end of the input; without a payload the child sees an empty stdin.
  in.write.reset();

  child_outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + request.deadline;
  std::array<char, 65536> buffer{};
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    // Recomputed on each pass, so neither interruptions nor a steady stream of output extends the
    // deadline. The cast truncates, so less than one millisecond left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    // poll skips negative descriptors and leaves their revents at 0, so a stream that has ended
    // needs no special case.
    std::array<pollfd, 2> fds{pollfd{out.read.get(), POLLIN, 0}, pollfd{err.read.get(), POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up sets revents too, so output still in the pipe is collected before read returns 0
      // and the stream is closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      fd_owner& source = i == 0 ? out.read : err.read;
      std::string& sink = i == 0 ? outcome.out : outcome.err;
      const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        source.reset();
      } else {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }

  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  // A child killed at the deadline reports SIGKILL here along with timed_out, and exit_code stays
  // empty.
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

std::vector<std::string> environment_without(const std::vector<std::string>& prefixes,
                                             const std::vector<std::string>& names,
                                             const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view item(*entry);
    const std::string_view name = item.substr(0, item.find('='));
    bool dropped = false;
    for (const auto& prefix : prefixes) dropped = dropped || name.starts_with(prefix);
    // QRN_HOME listed as a name drops that variable alone, while as a prefix it would also drop
    // QRN_HOME_X.
    for (const auto& exact : names) dropped = dropped || name == exact;
    if (!dropped) env.emplace_back(item);
  }
  // Added after the filter and not checked against it, so a caller can drop an inherited variable
  // and supply its own value under the same name.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace faults
