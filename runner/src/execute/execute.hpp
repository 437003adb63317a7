// Running the selected cases: a pool of worker threads takes cases in order, runs each with
// its output captured, and turns its outcome into a verdict. All events reach the caller's
// listener on the calling thread, in the order they happened, so one thread writes the report.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cases/select.hpp"
#include "tally/bench.hpp"
#include "tally/case.hpp"

namespace tally::detail {

enum class verdict : std::uint8_t {
  ok,
  failed,          // stopped at a failed check
  failed_message,  // failed with a text of its own (returned failure, expectation not met)
  ignored,
  timed_out,  // passed, but past its critical time with --ensure-time
  measured,   // a benchmark that ran under --bench
};

struct completed_case {
  const CaseDescriptor* descriptor = nullptr;
  verdict result = verdict::ok;
  std::string message;  // the failure text, for failed and failed_message
  std::string output;   // what the case wrote, when captured
  std::chrono::nanoseconds elapsed{0};
  bench_summary bench{};
  bool hard_time_limit = false;  // ended by its hard time limit (supervised runs)
};

// How the cases run.
struct run_plan {
  std::vector<selected_case> tests;       // in starting order
  std::vector<selected_case> benchmarks;  // measured after the tests, one at a time
  std::size_t threads = 1;
  bool capture = true;
  bool fail_fast = false;
  bool ignore_tests = false;  // --bench without --test: tests are reported as ignored
  std::optional<time_options> time;
  std::optional<std::chrono::milliseconds> fixed_elapsed;  // test hook: every case takes this
  std::chrono::seconds notice_after{60};
  // Supervised runs: the hard time limit of a case without a `timeout` of its own
  // (TALLY_CASE_TIMEOUT).
  std::optional<std::chrono::seconds> case_timeout;
  // Both ways of running: the most output of one case the report holds in memory.
  std::size_t output_bound = std::size_t{8} << 20;
};

// Receives the run's events, on the thread that called `execute`. A listener may throw (for
// example when the report cannot be written); `execute` then stops starting cases, waits for
// the running ones and rethrows.
class run_listener {
 public:
  virtual ~run_listener() = default;
  virtual void case_started(const CaseDescriptor& descriptor) = 0;
  virtual void case_still_running(const CaseDescriptor& descriptor) = 0;
  virtual void case_finished(completed_case&& completed) = 0;
  // After each batch of events: the moment to flush the report.
  virtual void events_delivered() {}
};

// Runs the plan in this process: its tests on up to `threads` worker threads, then its
// benchmarks one by one. Returns when every started case has finished and its events have
// been delivered.
void execute(const run_plan& plan, run_listener& listener);

}  // namespace tally::detail
