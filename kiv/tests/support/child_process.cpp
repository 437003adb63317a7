// posix_spawn with three close-on-exec pipes. The parent writes stdin and drains both
// output pipes in one poll loop, so a child that fills one pipe while the parent writes
// the other never deadlocks; a child that exits without reading stdin is not an error.
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace kiv::testing {
namespace {

constexpr std::size_t small_input = 16 * 1024;

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

void close_fd(int& fd) noexcept {
  if (fd != -1) ::close(fd);
  fd = -1;
}

std::vector<std::string> child_environment(const child_spec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : spec.env) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

child_process::child_process(const child_spec& spec) : stdin_bytes_(spec.stdin_bytes) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  if (!spec.discard_output && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    const int e = errno;
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) close_fd(*fd);
    throw_errno(e, "pipe");
  }

  // Nobody reads this stderr: the child's writes there fail with EPIPE or raise SIGPIPE.
  if (spec.stderr_unread) close_fd(err[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (spec.discard_output) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  // The parent ignores SIGPIPE; the child must start with default dispositions and mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = child_environment(spec);
  auto argv = pointers(args);
  auto envp = pointers(env);
  const int rc = ::posix_spawn(&pid_, args.at(0).c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    throw_errno(rc, "spawn " + args[0]);
  }
  // A small payload fits in the pipe's buffer: hand it over now, so that many children
  // started in a row all run at once instead of each waiting for its own wait().
  if (stdin_bytes_.size() <= small_input) {
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < stdin_bytes_.size()) {
      const ssize_t n = ::write(in_, stdin_bytes_.data() + written, stdin_bytes_.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EPIPE: the child exited without reading, which is its business
      written += static_cast<std::size_t>(n);
    }
    stdin_bytes_.clear();
    close_fd(in_);
  }
}

child_process::child_process(child_process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      stdin_bytes_(std::move(other.stdin_bytes_)) {}

child_process::~child_process() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ != -1) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
  }
}

child_result child_process::wait() {
  // Writing to a child that already exited must give EPIPE, not kill this process.
  std::signal(SIGPIPE, SIG_IGN);
  child_result result;
  std::size_t written = 0;
  if (stdin_bytes_.empty()) close_fd(in_);
  while (in_ != -1 || out_ != -1 || err_ != -1) {
    pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "poll");
    }
    if (in_ != -1 && fds[0].revents != 0) {
      const ssize_t n = ::write(in_, stdin_bytes_.data() + written, stdin_bytes_.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) close_fd(in_);  // EPIPE: child is done
      if (written == stdin_bytes_.size()) close_fd(in_);
    }
    const auto drain = [](int& fd, short revents, std::string& sink) {
      if (fd == -1 || revents == 0) return;
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(fd);
      }
    };
    drain(out_, fds[1].revents, result.out);
    drain(err_, fds[2].revents, result.err);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) == -1) {
    if (errno != EINTR) throw_errno(errno, "waitpid");
  }
  pid_ = -1;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

child_result run_child(const child_spec& spec) { return child_process(spec).wait(); }

}  // namespace kiv::testing
