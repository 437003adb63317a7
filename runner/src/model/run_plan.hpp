// What a run is asked to do, in the words every part of the runner shares: the selected
// cases in starting order, how many run at once, the time thresholds, and the limits that
// hold for each case. Filled by the command line (cli/), read by the engine (execute/) and
// the reports (report/), which never see the options themselves.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tally/case.hpp"

namespace tally::detail {

// A case as the run sees it: its descriptor, and whether it is to be reported as ignored
// (--include-ignored and --ignored clear the descriptor's own flag).
struct selected_case {
  const CaseDescriptor* descriptor;
  bool ignored;
};

// A case kind's running-time limits: at or past `warn` the reported time is highlighted, at
// or past `critical` too, and with --ensure-time a passing case fails.
struct time_threshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

struct time_options {
  bool ensure = false;  // --ensure-time: exceeding the critical time fails the case
  std::array<time_threshold, 4> by_kind{};  // indexed by case_kind

  [[nodiscard]] const time_threshold& of(case_kind kind) const {
    return by_kind[static_cast<std::size_t>(kind)];
  }
};

// Test hook (TALLY_FAIL_WORKER_START): the attempts to start a worker, numbered from 1 over
// the run, that fail as fork does at a process limit: `first` to `last` inclusive (no `last`:
// every one from `first` on).
struct worker_start_faults {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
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
  // The hard time limit of a case without a `timeout` of its own (TALLY_CASE_TIMEOUT;
  // supervised runs only), and the most output of one case a report holds.
  std::optional<std::chrono::seconds> case_timeout;
  std::size_t output_bound = std::size_t{8} << 20;
  std::optional<worker_start_faults> start_faults;  // test hook
};

}  // namespace tally::detail
