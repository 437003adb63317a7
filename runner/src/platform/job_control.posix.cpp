// POSIX implementation of job control for a supervised run. The stop happens in the signal
// handler itself, not in the loop: a write to the terminal that raised SIGTTOU is restarted
// after a handler that only took note, and raises it again at once, so the loop would never
// run again. What the handlers touch is lock-free atomics and async-signal-safe calls.
#include "platform/job_control.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/inherited_signals.hpp"

namespace tally::detail {
namespace {

constexpr std::array caught_signals{SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free);

// What the handlers share with the loop.
struct handler_state {
  std::atomic<std::atomic<int>*> groups{nullptr};
  std::atomic<std::size_t> slots{0};
  std::atomic<int> wake_fd{-1};
  std::atomic<bool> in_stop{false};  // a stop handler is stopping the process
  std::atomic<bool> holding{false};
  std::atomic<bool> continued{false};
  std::atomic<std::int64_t> stood_still{0};    // nanoseconds not yet taken by the loop
  std::atomic<std::int64_t> waiting_since{0};  // CLOCK_MONOTONIC nanoseconds
};

handler_state state;
std::array<struct sigaction, caught_signals.size()> previous_actions{};
std::array<bool, caught_signals.size()> installed{};

std::int64_t monotonic_ns() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void wake_loop() noexcept {
  const int fd = state.wake_fd.load();
  const unsigned char byte = 1;
  if (fd >= 0) {
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
}

void signal_groups(int signal) noexcept {
  std::atomic<int>* const groups = state.groups.load();
  const std::size_t slots = state.slots.load();
  for (std::size_t i = 0; groups != nullptr && i < slots; ++i) {
    if (const int group = groups[i].load(); group > 0) ::kill(-group, signal);
  }
}

// SIGTSTP, SIGTTIN, SIGTTOU: stops the workers, then this process with the signal's default
// action (so its parent sees the stop signal it expects); returns once continued.
extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  const std::int64_t from = monotonic_ns();
  state.in_stop.store(true);
  state.holding.store(true);
  signal_groups(SIGSTOP);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction mine {};
  ::sigaction(signal, &default_action, &mine);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  sigset_t before;
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, &before);
  // The process stops here; the system drops the signal instead when the process group is
  // orphaned (no shell is left to continue it), and the run goes on.
  ::raise(signal);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(signal, &mine, nullptr);
  state.stood_still.fetch_add(monotonic_ns() - from);
  state.continued.store(true);
  state.in_stop.store(false);
  wake_loop();
  errno = saved;
}

// SIGCONT: within on_stop_signal, the end of the supervisor's own stop, which that handler
// counts; otherwise the end of a stop it could not catch (SIGSTOP), counted from the moment
// the loop last went to wait.
extern "C" void on_continue(int) {
  if (state.in_stop.load()) return;
  const int saved = errno;
  const std::int64_t now = monotonic_ns();
  const std::int64_t since = state.waiting_since.exchange(now);
  if (now > since) state.stood_still.fetch_add(now - since);
  state.continued.store(true);
  wake_loop();
  errno = saved;
}

}  // namespace

job_control::job_control(std::size_t slots)
    : pipe_(make_pipe()), groups_(std::make_unique<std::atomic<int>[]>(slots)) {
  if (::fcntl(pipe_.write.get(), F_SETFL, O_NONBLOCK) != 0) {
    throw supervision_error(errno, std::generic_category(), "fcntl O_NONBLOCK");
  }
  const deferral defer;
  for (std::size_t i = 0; i < slots; ++i) groups_[i].store(0);
  state.groups.store(groups_.get());
  state.slots.store(slots);
  state.wake_fd.store(pipe_.write.get());
  state.in_stop.store(false);
  state.holding.store(false);
  state.continued.store(false);
  state.stood_still.store(0);
  state.waiting_since.store(monotonic_ns());
  for (std::size_t i = 0; i < caught_signals.size(); ++i) {
    // A job-control signal the program was given ignored stays so: its stops are not wanted.
    installed[i] = !inherited_ignored(caught_signals[i]);
    if (!installed[i]) continue;
    struct sigaction action {};
    action.sa_handler = caught_signals[i] == SIGCONT ? on_continue : on_stop_signal;
    // One stop at a time; SIGCONT stays open, since it arrives inside a stop handler.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGTTIN);
    sigaddset(&action.sa_mask, SIGTTOU);
    action.sa_flags = SA_RESTART;
    ::sigaction(caught_signals[i], &action, &previous_actions[i]);
  }
}

job_control::~job_control() {
  const deferral defer;
  for (std::size_t i = 0; i < caught_signals.size(); ++i) {
    if (installed[i]) ::sigaction(caught_signals[i], &previous_actions[i], nullptr);
  }
  state.groups.store(nullptr);
  state.slots.store(0);
  state.wake_fd.store(-1);
}

void job_control::follow(std::size_t slot, int group) noexcept { groups_[slot].store(group); }

void job_control::forget(std::size_t slot) noexcept { groups_[slot].store(0); }

bool job_control::holding() const noexcept { return state.holding.load(); }

void job_control::waiting() noexcept { state.waiting_since.store(monotonic_ns()); }

std::optional<job_control::duration> job_control::take_continue(bool readable) noexcept {
  unsigned char bytes[64];
  while (readable) {
    const ssize_t n = ::read(pipe_.read.get(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  if (!state.continued.exchange(false)) return std::nullopt;
  return duration(state.stood_still.exchange(0));
}

void job_control::continue_groups() noexcept {
  // Deferred, so that a stop coming now holds the groups again after this, not before.
  const deferral defer;
  signal_groups(SIGCONT);
  state.holding.store(false);
}

job_control::deferral::deferral() noexcept {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : caught_signals) sigaddset(&blocked, signal);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

job_control::deferral::~deferral() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void let_terminal_output_through() noexcept {
  if (::isatty(STDOUT_FILENO) != 1 && ::isatty(STDERR_FILENO) != 1) return;
  struct sigaction now {};
  // A handler of the program's own is its business; only the default stop is turned off.
  if (::sigaction(SIGTTOU, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
      now.sa_handler != SIG_DFL) {
    return;
  }
  ::signal(SIGTTOU, SIG_IGN);
}

}  // namespace tally::detail
