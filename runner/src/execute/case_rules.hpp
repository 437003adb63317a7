// The end-of-case rules, written once for every way a case can run: which cases are
// reported ignored without running, and how what happened to a case (its record) becomes
// its verdict: the expectations of its descriptor, the fixed-time test hook, benchmark
// figures, --ensure-time, the output bound and the closing note; and when a failure stops
// the run (--fail-fast). The in-process pool, the worker processes and the supervisor (for
// a case that ended its worker) all settle cases here.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "case/case_frame.hpp"
#include "model/completed_case.hpp"
#include "model/run_plan.hpp"

namespace tally::detail {

class case_rules {
 public:
  // The rules of one phase of `plan`; `measure` for the benchmarks phase under --bench.
  case_rules(const run_plan& plan, bool measure);

  [[nodiscard]] bool measures() const noexcept { return measure_; }
  [[nodiscard]] std::size_t output_bound() const noexcept { return output_bound_; }

  // True when the case is reported as ignored and never runs.
  [[nodiscard]] bool skips(const selected_case& selected) const noexcept;

  // The completed case for `record`, the descriptor's expectations applied. The record's
  // output must already be held to `output_bound()`; the note, if any, goes after it.
  [[nodiscard]] completed_case settle(const selected_case& selected, case_record&& record) const;

  // Whether `done` ends the run early (--fail-fast and a failure).
  [[nodiscard]] bool stops_run(const completed_case& done) const noexcept {
    return fail_fast_ && counts_as_failure(done.result);
  }

 private:
  bool measure_;
  bool ignore_tests_;
  bool fail_fast_;
  std::optional<time_options> time_;
  std::optional<std::chrono::milliseconds> fixed_elapsed_;
  std::size_t output_bound_;
};

}  // namespace tally::detail
