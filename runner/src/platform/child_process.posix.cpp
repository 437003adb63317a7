// Forked children on POSIX systems: fork, the child's descriptors and signals, the drain of
// its pipes with poll, and how it ended, learnt by a waiter process between the caller and
// the child: the caller's own waitpid may find nothing when its program ignores SIGCHLD or
// reaps children in a handler, while the waiter's signals are its own.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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

// The pipes: the child's standard output and error, its report, and the waiter's word.
constexpr std::size_t out_pipe = 0;
constexpr std::size_t err_pipe = 1;
constexpr std::size_t report_pipe = 2;
constexpr std::size_t status_pipe = 3;
constexpr std::size_t pipe_count = 4;

// What the waiter writes on the status pipe: a mark, then an int (a wait status or an errno).
constexpr char waited_mark = 'W';
constexpr char fork_failed_mark = 'F';
constexpr char wait_failed_mark = 'E';
constexpr std::size_t waiter_word_size = 1 + sizeof(int);

// Kills the waiter unless it ended, and reaps it if it is still the caller's to reap: nothing
// it watches outlives a caller that stopped watching (an exception while draining); the child
// that runs the body dies with its waiter.
class waiter_guard {
 public:
  explicit waiter_guard(pid_t pid) noexcept : pid_(pid) {}
  ~waiter_guard() {
    if (pid_ <= 0) return;
    if (!ended_) ::kill(pid_, SIGKILL);
    // The program's own handler may have reaped it already (ECHILD): then there is nothing to
    // collect, and the pid is not ours to signal again.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  waiter_guard(const waiter_guard&) = delete;
  waiter_guard& operator=(const waiter_guard&) = delete;

  // The waiter closed its end of the status pipe: it is ending, and must not be signalled.
  void ended() noexcept { ended_ = true; }

 private:
  pid_t pid_;
  bool ended_ = false;
};

// In the child the waiter forked: the status pipe is the waiter's alone. Never returns.
[[noreturn]] void run_body(const held_fork& fork, int status_fd, int report_fd,
                           void (*body)(int, void*), void* context) {
  release_held_child(fork);  // dies with the waiter
  ::close(status_fd);
  body(report_fd, context);
  ::_exit(0);
}

void write_word(int fd, char mark, int value) noexcept {
  char word[waiter_word_size];
  word[0] = mark;
  std::memcpy(word + 1, &value, sizeof value);
  write_all(fd, word, sizeof word);
}

// The waiter, forked by the caller: the pipes on 1 and 2, the report and status pipes kept,
// everything else closed, default signals (SIGCHLD among them, so its wait finds its child
// whatever the program did). Forks the child that runs the body, waits for it and writes
// its wait status. Never returns.
[[noreturn]] void become_waiter(const held_fork& fork,
                                const std::array<pipe_ends, pipe_count>& pipes,
                                void (*body)(int, void*), void* context) {
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
  }
  release_held_child(fork);
  if (::dup2(pipes[out_pipe].write.get(), STDOUT_FILENO) < 0 ||
      ::dup2(pipes[err_pipe].write.get(), STDERR_FILENO) < 0) {
    ::_exit(1);
  }
  const int report_fd = pipes[report_pipe].write.get();
  const int status_fd = pipes[status_pipe].write.get();
  const std::array<int, 5> keep{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, report_fd, status_fd};
  close_descriptors_except(keep);
  stdin_from_null();
  // What the parent counted before the fork is the parent's to write; its leaks its own to find.
  reset_coverage_counters();
  skip_leak_check_at_exit();
  // A plain fork: every disposition here is the default, so nothing needs holding; and no
  // stream is flushed, as a lock another thread of the caller held at the first fork would
  // never be let go here.
  held_fork child;
  child.parent = ::getpid();
  child.pid = ::fork();
  if (child.pid < 0) child.error = errno;
  if (child.pid == 0) run_body(child, status_fd, report_fd, body, context);
  if (child.pid < 0) {
    write_word(status_fd, fork_failed_mark, child.error);
    ::_exit(0);
  }
  // The child's pipes are the child's: they reach their end when it (and what it started)
  // is done with them.
  ::close(report_fd);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  int status = 0;
  pid_t got = -1;
  do {
    got = ::waitpid(child.pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != child.pid) {
    write_word(status_fd, wait_failed_mark, errno);
    ::_exit(0);
  }
  write_word(status_fd, waited_mark, status);
  ::_exit(0);
}

// The waiter's word as the child's ending, or why it is unknown.
void read_word(const std::string& word, child_outcome& outcome) {
  if (word.size() != waiter_word_size) {
    outcome.ending_unknown = "the process that waited for it ended without saying how it ended";
    return;
  }
  int value = 0;
  std::memcpy(&value, word.data() + 1, sizeof value);
  switch (word[0]) {
    case waited_mark:
      if (WIFSIGNALED(value)) {
        outcome.ending = {true, WTERMSIG(value)};
      } else {
        outcome.ending = {false, WEXITSTATUS(value)};
      }
      return;
    case fork_failed_mark: outcome.ending_unknown = failed_call("fork", value); return;
    case wait_failed_mark: outcome.ending_unknown = failed_call("waitpid", value); return;
    default: outcome.ending_unknown = "the process that waited for it sent no status"; return;
  }
}

void append_bounded(bounded_text& into, const char* data, std::size_t size, std::size_t bound) {
  if (into.text.size() < bound) into.text.append(data, std::min(size, bound - into.text.size()));
  into.total += size;
}

}  // namespace

expected<child_outcome, std::string> run_in_child(void (*body)(int, void*), void* body_context,
                                                  std::size_t bound) {
  std::array<pipe_ends, pipe_count> pipes;
  try {
    for (pipe_ends& p : pipes) p = make_pipe();
  } catch (const std::system_error& error) {
    return unexpected(std::string(error.what()));
  }
  const held_fork fork = fork_holding_signals();
  if (fork.pid == 0) become_waiter(fork, pipes, body, body_context);
  if (fork.pid < 0) return unexpected(failed_call("fork", fork.error));
  waiter_guard waiter(fork.pid);
  for (pipe_ends& p : pipes) p.write.reset();

  child_outcome outcome;
  std::string word;  // from the waiter
  std::array<bool, pipe_count> open{true, true, true, true};
  bool ended = false;  // the waiter has said how the child ended, or ended itself
  char buffer[65536];
  // Read until every pipe is at its end. A process the child started may hold them open past
  // the child's end: once the waiter has spoken, a pipe that stays quiet for a moment is left.
  for (;;) {
    std::array<pollfd, pipe_count> watched{};
    for (std::size_t i = 0; i < pipe_count; ++i) {
      watched[i] = {open[i] ? pipes[i].read.get() : -1, POLLIN, 0};
    }
    if (!open[out_pipe] && !open[err_pipe] && !open[report_pipe] && !open[status_pipe]) break;
    const int ready = ::poll(watched.data(), watched.size(), ended ? 100 : -1);
    if (ready < 0 && errno != EINTR) return unexpected(failed_call("poll", errno));
    if (ready == 0 && ended) break;
    for (std::size_t i = 0; i < pipe_count; ++i) {
      if (!open[i] || watched[i].revents == 0) continue;
      const ssize_t got = ::read(pipes[i].read.get(), buffer, sizeof buffer);
      if (got > 0) {
        const auto size = static_cast<std::size_t>(got);
        if (i == status_pipe) {
          if (word.size() < waiter_word_size) word.append(buffer, size);
        } else if (i == report_pipe) {
          if (outcome.report.size() < bound) outcome.report.append(buffer, size);
        } else {
          append_bounded(i == out_pipe ? outcome.out : outcome.err, buffer, size, bound);
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        open[i] = false;
        if (i == status_pipe) {
          ended = true;
          waiter.ended();
        }
      }
    }
  }
  read_word(word, outcome);
  return outcome;
}

}  // namespace tally::detail
