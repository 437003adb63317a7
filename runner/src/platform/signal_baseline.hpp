// The signal state a worker starts with, kept across the cases it runs: after each case,
// what the case changed (dispositions, the mask, interval timers) is put back, so a case
// that ignores SIGPIPE, blocks SIGTERM or arms alarm() does not change the next one. Built
// to cost little when nothing changed: see restore(). Linux; signal_baseline.posix.cpp.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/process.hpp"

namespace tally::detail {

// What restore() found changed and put back. Bit n - 1 of a mask stands for signal n.
struct signal_changes {
  std::uint64_t dispositions = 0;  // signals whose action was put back
  bool mask = false;               // the thread's signal mask was put back
  std::uint64_t discarded = 0;     // pending signals the case had blocked, dropped unhandled
  unsigned timers = 0;             // armed timers cancelled: 1 real, 2 virtual, 4 profiling

  [[nodiscard]] bool any() const noexcept {
    return dispositions != 0 || mask || discarded != 0 || timers != 0;
  }
};

// What the read of the thread's stat file behind restore() showed besides the signal state,
// at no further cost: for the worker's checks after each case.
struct thread_snapshot {
  // The descriptor of the stat file no longer led to this thread's file (closed, or another
  // file under its number) and was opened again: the case closed or replaced descriptors in
  // the range where the worker keeps its own.
  bool reopened = false;
  // The file read is not the calling thread's: this process is a copy of the one that made
  // the baseline (a fork or vfork of the case that returned into the runner), reading the
  // original's file, which shows it not running (a thread reading its own stat is running),
  // or its own file under another thread id.
  bool copy = false;
  long threads = 0;  // the process's thread count; 0 when unknown (no /proc)
};

// Records, on construction, the action of every signal and the calling thread's mask, and
// restores them after each case. Use from one thread: the one that runs the cases.
//
// What restore() detects and puts back, at the cost of one read of
// /proc/thread-self/stat and three setitimer calls when nothing changed:
//  - a disposition that changed kind: default, ignored or caught (SIG_IGN on SIGPIPE, a
//    handler installed for SIGSEGV, a handler removed);
//  - any change of the calling thread's mask. Signals that the case left blocked and pending
//    are dropped before the mask is put back, rather than delivered then to an action the
//    case did not expect (a blocked SIGUSR1 raised by the case would end the worker);
//  - an armed alarm() or ITIMER_REAL: cancelled, always (the worker arms none of its own);
//    ITIMER_VIRTUAL and ITIMER_PROF: cancelled whenever the summary shows any change, as a
//    profiler's handler for their signals does (two system calls fewer per case otherwise).
//    Timers are cancelled before actions are put back, so a SIGPROF handler is not removed
//    while its timer still runs.
// What it does not detect:
//  - a handler replaced by another handler, or only its flags or sa_mask changed (both
//    caught: the kernel's summary does not tell them apart), except for the signals named
//    in `watched`, whose whole action is compared at one sigaction call each;
//  - the masks of other threads, and threads the case left running;
//  - POSIX timers (timer_create) and an alternate signal stack;
//  - the two signals glibc keeps for itself (32 and 33), which sigaction cannot change.
// Without /proc, every action is read with sigaction instead: correct, and slower.
class signal_baseline {
 public:
  // Records the current state. `watched` lists signals whose whole action is checked after
  // every case (the worker's parent-death signal, for one). Opens a descriptor (close-on-exec,
  // numbered 100 or above, or as high as a lower descriptor limit allows): make the baseline
  // after closing inherited descriptors and after placing the worker's own, so that this one
  // sits below them and a case that closes every descriptor from 3 up closes it too.
  explicit signal_baseline(std::span<const int> watched = {});
  signal_baseline(const signal_baseline&) = delete;
  signal_baseline& operator=(const signal_baseline&) = delete;

  // Puts back what changed since construction; returns what that was. Call after each case,
  // on the constructing thread, once no thread of the case runs.
  signal_changes restore() noexcept;

  // What the read behind the last restore() showed.
  [[nodiscard]] const thread_snapshot& snapshot() const noexcept { return snapshot_; }
  // Whether the kernel's summary can be read (with /proc): else snapshot() stays empty.
  [[nodiscard]] bool reads_summary() const noexcept { return have_summary_; }
  // The process's thread count when the baseline was recorded (0 when unknown).
  [[nodiscard]] long baseline_threads() const noexcept { return base_threads_; }
  // Reads the thread count again (one pread); 0 when it cannot be read.
  long thread_count() noexcept;

 private:
  // The kernel's summary of the calling thread: bit n - 1 for signal n.
  struct summary {
    std::uint64_t blocked = 0;
    std::uint64_t ignored = 0;
    std::uint64_t caught = 0;
    bool operator==(const summary&) const = default;
  };

  enum class stat_read : std::uint8_t { ok, unreadable, other_thread };
  bool read_summary(summary& out) noexcept;
  stat_read read_summary_once(summary& out, long& threads) noexcept;
  // Without the summary: the signals whose action differs from the recorded one, and
  // whether the mask differs, read one call at a time.
  std::uint64_t changed_actions() noexcept;
  [[nodiscard]] bool mask_changed() const noexcept;
  void reopen_stat() noexcept;
  // Cancels ITIMER_REAL, and with `all` the CPU-time timers too, noting what was armed.
  static void cancel_timers(signal_changes& changes, bool all) noexcept;

  static constexpr int last_signal = 64;
  std::array<struct sigaction, last_signal + 1> actions_{};  // indexed by signal number
  std::uint64_t recorded_ = 0;  // the signals whose action could be read (bit n - 1)
  sigset_t mask_{};
  summary base_{};
  bool have_summary_ = false;
  std::vector<int> watched_;
  unique_fd stat_;  // /proc/thread-self/stat
  int thread_id_ = 0;
  long base_threads_ = 0;
  thread_snapshot snapshot_{};
};

}  // namespace tally::detail
