// Linux implementation of the worker's signal baseline. The change test reads the kernel's
// summary of dispositions and mask (/proc/thread-self/stat, one pread): on the benchmark
// machine that costs about five getpid calls, against sixty-two sigaction reads for a full
// comparison (runner/bench/signal_state_cost.cpp prints both).
#include "platform/signal_baseline.hpp"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/proc_stat.hpp"
#include "platform/worker_hygiene.hpp"

namespace tally::detail {
namespace {

constexpr std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// Signals whose action cannot be changed (SIGKILL, SIGSTOP) or that glibc keeps for its own
// use and refuses in sigaction (32, 33).
bool untouchable(int signal) {
  return signal == SIGKILL || signal == SIGSTOP || (signal >= 32 && signal < SIGRTMIN);
}

// glibc adds SA_RESTORER (its return trampoline) to every action it sets, so an action put
// back reads differently from one that was never changed: not a difference.
constexpr int restorer_flag = 0x04000000;

// Only the kernel's 64 signals of sa_mask count: glibc fills the rest of its larger
// sigset_t with whatever its own stack held.
bool same_action(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_handler == b.sa_handler &&
         (a.sa_flags & ~restorer_flag) == (b.sa_flags & ~restorer_flag) &&
         std::memcmp(&a.sa_mask, &b.sa_mask, sizeof(std::uint64_t)) == 0;
}

// The three interval timers, with the bit each has in signal_changes::timers.
constexpr struct {
  int which;
  unsigned bit;
} interval_timers[] = {{ITIMER_REAL, 1}, {ITIMER_VIRTUAL, 2}, {ITIMER_PROF, 4}};

}  // namespace

signal_baseline::signal_baseline(std::span<const int> watched)
    : watched_(watched.begin(), watched.end()), thread_id_(static_cast<int>(::gettid())) {
  for (int signal = 1; signal <= last_signal; ++signal) {
    if (untouchable(signal)) continue;
    if (::sigaction(signal, nullptr, &actions_[static_cast<std::size_t>(signal)]) == 0) {
      recorded_ |= bit(signal);
    }
  }
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_);
  reopen_stat();
  have_summary_ = read_summary(base_);
  base_threads_ = snapshot_.threads;
}

void signal_baseline::reopen_stat() noexcept {
  stat_.reset();
  const int fd = ::open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Out of the low numbers that a case might write to or close by mistake, and below the
  // worker's channel, so that closing "every descriptor from 3 up" closes this one as well.
  const auto high = move_descriptor_high(fd, 100);
  if (!high) {
    ::close(fd);
    return;
  }
  stat_ = unique_fd(*high);
}

signal_baseline::stat_read signal_baseline::read_summary_once(summary& out,
                                                              long& threads) noexcept {
  if (!stat_) return stat_read::unreadable;
  char text[1024];
  const ssize_t n = ::pread(stat_.get(), text, sizeof text - 1, 0);
  if (n <= 0) return stat_read::unreadable;
  const auto fields = parse_proc_stat(std::string_view(text, static_cast<std::size_t>(n)));
  if (!fields) return stat_read::unreadable;
  threads = fields->threads;
  // Another thread's file: the case closed the descriptor and opened something else under
  // its number, or this process is a copy and reads the original's (see thread_snapshot).
  if (fields->id != thread_id_) return stat_read::other_thread;
  // Only a copy reads this thread id in a state other than running: the original, waiting
  // for its vfork child, or doing anything but reading this file.
  if (fields->state != 'R') return stat_read::other_thread;
  out = {fields->blocked, fields->ignored, fields->caught};
  return stat_read::ok;
}

bool signal_baseline::read_summary(summary& out) noexcept {
  snapshot_ = {};
  long threads = 0;
  const stat_read first = read_summary_once(out, threads);
  if (first == stat_read::ok) {
    snapshot_.threads = threads;
    return true;
  }
  // A descriptor that still reads this thread id, not running, is the original's file
  // read from a copy: nothing more to learn.
  if (first == stat_read::other_thread && static_cast<int>(::gettid()) != thread_id_) {
    snapshot_.copy = true;
    return false;
  }
  snapshot_.reopened = true;
  reopen_stat();
  threads = 0;
  const stat_read second = read_summary_once(out, threads);
  // The file just opened is the calling thread's own: another id is a copy's.
  if (second == stat_read::other_thread) snapshot_.copy = true;
  if (second != stat_read::ok) return false;
  snapshot_.threads = threads;
  return true;
}

long signal_baseline::thread_count() noexcept {
  summary ignored;
  long threads = 0;
  return read_summary_once(ignored, threads) == stat_read::ok ? threads : 0;
}

std::uint64_t signal_baseline::changed_actions() noexcept {
  std::uint64_t changed = 0;
  for (int signal = 1; signal <= last_signal; ++signal) {
    if ((recorded_ & bit(signal)) == 0) continue;
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) == 0 &&
        !same_action(now, actions_[static_cast<std::size_t>(signal)])) {
      changed |= bit(signal);
    }
  }
  return changed;
}

bool signal_baseline::mask_changed() const noexcept {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  for (int signal = 1; signal <= last_signal; ++signal) {
    if (sigismember(&now, signal) != sigismember(&mask_, signal)) return true;
  }
  return false;
}

void signal_baseline::cancel_timers(signal_changes& changes, bool all) noexcept {
  for (const auto& timer : interval_timers) {
    if (!all && timer.which != ITIMER_REAL) continue;
    const itimerval zero{};
    itimerval previous{};
    if (::setitimer(timer.which, &zero, &previous) == 0 &&
        (previous.it_value.tv_sec != 0 || previous.it_value.tv_usec != 0)) {
      changes.timers |= timer.bit;
    }
  }
}

signal_changes signal_baseline::restore() noexcept {
  signal_changes changes;
  // Timers first: a handler must not be taken away while its timer still runs. alarm() and
  // ITIMER_REAL every time; the CPU-time timers with the actions (below), since what arms
  // them (a profiler) installs a handler for their signal.
  cancel_timers(changes, false);

  for (const int signal : watched_) {
    if (signal < 1 || signal > last_signal || (recorded_ & bit(signal)) == 0) continue;
    struct sigaction now {};
    const auto& recorded = actions_[static_cast<std::size_t>(signal)];
    if (::sigaction(signal, nullptr, &now) == 0 && !same_action(now, recorded)) {
      ::sigaction(signal, &recorded, nullptr);
      changes.dispositions |= bit(signal);
    }
  }

  std::uint64_t changed = 0;
  bool mask_differs = false;
  summary now;
  if (have_summary_ && read_summary(now)) {
    if (now == base_) return changes;
    cancel_timers(changes, true);
    changed = (now.ignored ^ base_.ignored) | (now.caught ^ base_.caught);
    mask_differs = now.blocked != base_.blocked;
  } else if (snapshot_.copy) {
    return changes;  // a copy that is about to end: nothing of its state matters
  } else {
    cancel_timers(changes, true);
    changed = changed_actions();
    mask_differs = mask_changed();
  }
  for (int signal = 1; signal <= last_signal; ++signal) {
    if ((changed & bit(signal)) == 0 || (recorded_ & bit(signal)) == 0) continue;
    ::sigaction(signal, &actions_[static_cast<std::size_t>(signal)], nullptr);
    changes.dispositions |= bit(signal);
  }

  if (mask_differs) {
    // Drop what the case blocked and left pending, then put the mask back.
    sigset_t pending;
    sigset_t newly_blocked;
    sigemptyset(&newly_blocked);
    if (::sigpending(&pending) == 0) {
      for (int signal = 1; signal <= last_signal; ++signal) {
        if (untouchable(signal)) continue;
        if (sigismember(&pending, signal) == 1 && sigismember(&mask_, signal) != 1) {
          sigaddset(&newly_blocked, signal);
          changes.discarded |= bit(signal);
        }
      }
      const timespec no_wait{};
      // One call takes one instance; real-time signals may be queued several times.
      while (!sigisemptyset(&newly_blocked) && ::sigtimedwait(&newly_blocked, nullptr, &no_wait) > 0) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    changes.mask = true;
  }
  return changes;
}

}  // namespace tally::detail
