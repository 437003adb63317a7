// Forked children on POSIX systems: fork, the child's descriptors and signals, the drain of
// its three pipes with poll, and its reaping with waitpid.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/exit_tools.hpp"
#include "platform/process.hpp"
#include "platform/worker_hygiene.hpp"

namespace tally::detail {
namespace {

std::string failed_call(std::string_view call, int error) {
  return fmt::format("{} failed: {}", call, std::generic_category().message(error));
}

// Kills and reaps the child unless it was reaped: nothing it does outlives a parent that
// stopped watching it (an exception while draining).
class child_guard {
 public:
  explicit child_guard(pid_t pid) noexcept : pid_(pid) {}
  ~child_guard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  child_guard(const child_guard&) = delete;
  child_guard& operator=(const child_guard&) = delete;

  // Collects the child's ending without waiting; true once it has ended.
  bool reap(child_ending& ending, bool wait) {
    int status = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) return false;
    pid_ = -1;
    if (WIFSIGNALED(status)) {
      ending = {true, WTERMSIG(status)};
    } else {
      ending = {false, WEXITSTATUS(status)};
    }
    return true;
  }

 private:
  pid_t pid_;
};

// In the child: the pipes on 1 and 2, the report pipe kept, everything else closed, default
// signals. Never returns.
[[noreturn]] void become_child(const held_fork& fork, const std::array<pipe_ends, 3>& pipes,
                               void (*body)(int, void*), void* context) {
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
  }
  release_held_child(fork);
  if (::dup2(pipes[0].write.get(), STDOUT_FILENO) < 0 ||
      ::dup2(pipes[1].write.get(), STDERR_FILENO) < 0) {
    ::_exit(1);
  }
  const int report_fd = pipes[2].write.get();
  const std::array<int, 4> keep{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, report_fd};
  close_descriptors_except(keep);
  stdin_from_null();
  // What the parent counted before the fork is the parent's to write; its leaks its own to find.
  reset_coverage_counters();
  skip_leak_check_at_exit();
  body(report_fd, context);
  ::_exit(0);
}

void append_bounded(bounded_text& into, const char* data, std::size_t size, std::size_t bound) {
  if (into.text.size() < bound) into.text.append(data, std::min(size, bound - into.text.size()));
  into.total += size;
}

}  // namespace

expected<child_outcome, std::string> run_in_child(void (*body)(int, void*), void* body_context,
                                                  std::size_t bound) {
  std::array<pipe_ends, 3> pipes;
  try {
    for (pipe_ends& p : pipes) p = make_pipe();
  } catch (const std::system_error& error) {
    return unexpected(std::string(error.what()));
  }
  const held_fork fork = fork_holding_signals();
  if (fork.pid == 0) become_child(fork, pipes, body, body_context);
  if (fork.pid < 0) return unexpected(failed_call("fork", fork.error));
  child_guard child(fork.pid);
  for (pipe_ends& p : pipes) p.write.reset();

  child_outcome outcome;
  std::array<bool, 3> open{true, true, true};
  bool ended = false;
  char buffer[65536];
  // Read until every pipe is at its end. A process the child started may hold them open past
  // the child's end: once the child is reaped, a pipe that stays quiet for a moment is left.
  for (;;) {
    std::array<pollfd, 3> watched{};
    for (std::size_t i = 0; i < 3; ++i) {
      watched[i] = {open[i] ? pipes[i].read.get() : -1, POLLIN, 0};
    }
    if (!open[0] && !open[1] && !open[2]) break;
    const int ready = ::poll(watched.data(), watched.size(), ended ? 100 : 50);
    if (ready < 0 && errno != EINTR) return unexpected(failed_call("poll", errno));
    if (ready == 0 && ended) break;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!open[i] || watched[i].revents == 0) continue;
      const ssize_t got = ::read(pipes[i].read.get(), buffer, sizeof buffer);
      if (got > 0) {
        const auto size = static_cast<std::size_t>(got);
        if (i == 2) {
          if (outcome.report.size() < bound) outcome.report.append(buffer, size);
        } else {
          append_bounded(i == 0 ? outcome.out : outcome.err, buffer, size, bound);
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        open[i] = false;
      }
    }
    if (!ended) ended = child.reap(outcome.ending, false);
  }
  if (!ended) child.reap(outcome.ending, true);
  return outcome;
}

}  // namespace tally::detail
