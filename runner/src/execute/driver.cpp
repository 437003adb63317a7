// The engine's driver: the two phases of a run, the running notice and fail-fast.
#include "execute/driver.hpp"

#include <algorithm>

namespace tally::detail {

// Runs the tests and then the benchmarks, each with its own phase_progress, which the strategy
// feeds with starts and ends. Those calls keep running_ in step with the cases under way, and the
// notice methods work on the deadlines held there. Nothing here locks.
phase_progress::phase_progress(const phase& p, std::chrono::seconds notice_after,
                               run_listener& listener)
    : phase_(p), notice_after_(notice_after), listener_(listener) {}

void phase_progress::started(std::size_t index) {
  running_.push_back({index, clock_type::now() + notice_after_});
  listener_.case_started(*phase_.cases[index].descriptor);
}

void phase_progress::finished(std::size_t index, completed_case&& done) {
  // Dropped before the listener hears of the end, so a finished case can't be announced as still
  // running.
  std::erase_if(running_, [index](const running_case& c) { return c.index == index; });
  if (counts_as_failure(done.result)) {
    failed_ = true;
    if (phase_.rules.stops_run(done)) stop_ = true;
  }
  listener_.case_finished(std::move(done));
}

std::optional<phase_progress::clock_type::time_point> phase_progress::next_notice() const {
  std::optional<clock_type::time_point> next;
  for (const running_case& c : running_) {
    if (c.notice_at && (!next || *c.notice_at < *next)) next = c.notice_at;
  }
  return next;
}

void phase_progress::announce_due(clock_type::time_point now) {
  for (running_case& c : running_) {
    if (c.notice_at && *c.notice_at <= now) {
      // The case stays in running_ without a deadline; a past one left here would make next_notice
      // return it again and wake the waiting pool at once, over and over.
      c.notice_at.reset();
      listener_.case_still_running(*phase_.cases[c.index].descriptor);
    }
  }
}

void phase_progress::postpone_notices(clock_type::duration by) {
  for (running_case& c : running_) {
    if (c.notice_at) *c.notice_at += by;
  }
}

int drive(const run_plan& plan, case_strategy& strategy, run_listener& listener) {
  bool failed = false;
  if (!plan.tests.empty() && !listener.report_lost()) {
    // With 8 threads and 3 tests this gives 3 workers, with 0 threads 1; the emptiness check above
    // keeps the upper bound from falling below 1.
    const phase tests{plan.tests, case_rules(plan, false),
                      std::clamp<std::size_t>(plan.threads, 1, plan.tests.size())};
    phase_progress progress(tests, plan.notice_after, listener);
    if (const int signal = strategy.run_phase(tests, progress); signal != 0) return signal;
    failed = progress.any_failed();
  }
  // Without fail_fast, failed tests don't hold back the benchmarks.
  if ((plan.fail_fast && failed) || listener.report_lost()) return 0;
  if (!plan.benchmarks.empty()) {
    const phase benchmarks{plan.benchmarks, case_rules(plan, true), 1, 1};
    phase_progress progress(benchmarks, plan.notice_after, listener);
    return strategy.run_phase(benchmarks, progress);
  }
  return 0;
}

}  // namespace tally::detail
