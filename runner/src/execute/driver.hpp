// The engine: runs a plan's tests, then its benchmarks, through one strategy (the in-process
// pool or the supervised worker processes), stops early under --fail-fast, announces cases
// that run long, and hands every event to the listener on the calling thread in the order
// it happened. A strategy only decides where a case runs and how its ending is seen; what
// the ending means is decided by the end-of-case rules (case_rules.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "execute/case_rules.hpp"
#include "model/run_listener.hpp"
#include "model/run_plan.hpp"

namespace tally::detail {

// One phase of a run as a strategy sees it.
struct phase {
  std::span<const selected_case> cases;  // index = position
  case_rules rules;
  std::size_t workers = 1;  // at most this many cases at once; at least 1, at most cases.size()
  unsigned ordinal = 0;     // 0: the tests, 1: the benchmarks
};

// What a strategy reports while it runs a phase, always on the thread that called
// `run_phase`. Keeps the running cases for the long-running notice and the fail-fast stop.
class phase_progress {
 public:
  using clock_type = std::chrono::steady_clock;

  // Keeps references to `p` and `listener`, which must outlive it.
  phase_progress(const phase& p, std::chrono::seconds notice_after, run_listener& listener);

  void started(std::size_t index);
  // `done` was settled by the case rules of the phase.
  void finished(std::size_t index, completed_case&& done);
  // The end of a batch of events: lets the listener write what it holds.
  void delivered() { listener_.events_delivered(); }

  // True once a finished case stopped the run (--fail-fast), or the listener can no longer
  // report (its standard output is gone): start no more cases.
  [[nodiscard]] bool stop_requested() const noexcept { return stop_ || listener_.report_lost(); }
  [[nodiscard]] bool any_failed() const noexcept { return failed_; }

  // The next moment a running case is due its "has been running for over N seconds" notice.
  [[nodiscard]] std::optional<clock_type::time_point> next_notice() const;
  // Announces every running case whose notice is due at `now` (once each).
  void announce_due(clock_type::time_point now);
  // Moves every notice still due later by `by`: the run stood still that long (a stop of
  // the job), and the notice counts only the time a case could run.
  void postpone_notices(clock_type::duration by);

  [[nodiscard]] run_listener& listener() noexcept { return listener_; }

 private:
  struct running_case {
    std::size_t index;
    std::optional<clock_type::time_point> notice_at;
  };

  const phase& phase_;
  std::chrono::seconds notice_after_;
  run_listener& listener_;
  std::vector<running_case> running_;  // few: at most one per worker
  bool stop_ = false;
  bool failed_ = false;
};

// A way to run the cases of a phase.
class case_strategy {
 public:
  virtual ~case_strategy() = default;
  // Runs every case of `p` unless progress.stop_requested() (or an interruption) ends the
  // phase early, reporting each start and end through `progress`. Returns 0, or the signal
  // that interrupted the run (its running cases were reported failed; nothing more starts).
  // If the listener throws, stops what runs and rethrows.
  virtual int run_phase(const phase& p, phase_progress& progress) = 0;
};

// Runs `plan` with `strategy`: its tests on up to plan.threads at once, then its benchmarks
// one at a time (none after a failed test under --fail-fast). Returns 0 or the interrupting
// signal.
int drive(const run_plan& plan, case_strategy& strategy, run_listener& listener);

}  // namespace tally::detail
