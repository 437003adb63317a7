// The end-of-case rules: expectations, time, benchmark figures, note and output bound.
#include "execute/case_rules.hpp"

#include <fmt/format.h>

#include "tally/debug.hpp"

namespace tally::detail {
namespace {

// Whether the entry's ending counts as a failure for .should_fail: a raised failure or a
// returned failing status. How a process ended (a signal, an exit) is never what a case
// expects; it fails whatever the expectation.
bool failed_in_frame(const case_end& end) noexcept {
  return end.kind == case_end::how::raised || end.kind == case_end::how::returned_failure;
}

// Applies the descriptor's expected failure; returns whether the case passed, and leaves in
// `end` the ending that explains a failure.
bool judge(const CaseDescriptor& descriptor, case_end& end) {
  const expected_failure& expected = descriptor.should_fail;
  if (!end.returned() && !failed_in_frame(end)) return false;
  switch (expected.kind) {
    case expected_failure_kind::none: return end.returned();
    case expected_failure_kind::any:
      if (end.returned()) {
        end = {case_end::how::unmet_expectation, 0, "test did not fail as expected"};
        return false;
      }
      return true;
    case expected_failure_kind::containing:
      if (end.returned()) {
        end = {case_end::how::unmet_expectation, 0, "test did not fail as expected"};
        return false;
      }
      if (end.text.find(expected.text) == std::string::npos) {
        end = {case_end::how::unmet_expectation, 0,
               fmt::format("the failure text did not contain the expected text\n failure text: "
                           "{}\nexpected text: {}",
                           debug_quoted(end.text), debug_quoted(expected.text))};
        return false;
      }
      return true;
  }
  return end.returned();
}

// Settles what the case left: a passing, skipped or ignored case's scratch directory is
// removed; a failed case keeps it, and its output names it and the seed it used, after the
// failed-check report and before the closing note.
void settle_leftovers(case_leftovers& leftovers, completed_case& done) {
  if (!counts_as_failure(done.result)) {
    if (leftovers.scratch_dir) remove_scratch_dir(*leftovers.scratch_dir);
    return;
  }
  if (!leftovers.scratch_dir && !leftovers.seed) return;
  if (!done.output.empty() && done.output.back() != '\n') done.output += '\n';
  if (leftovers.scratch_dir) {
    done.output += fmt::format("note: scratch directory kept: {}\n", *leftovers.scratch_dir);
  }
  if (leftovers.seed) {
    done.output += fmt::format(
        "note: this case used tally::seed() = {0}; TALLY_SEED={0} repeats it\n", *leftovers.seed);
  }
}

}  // namespace

case_rules::case_rules(const run_plan& plan, bool measure)
    : measure_(measure),
      ignore_tests_(plan.ignore_tests),
      fail_fast_(plan.fail_fast),
      time_(plan.time),
      fixed_elapsed_(plan.fixed_elapsed),
      output_bound_(plan.output_bound) {}

bool case_rules::skips(const selected_case& selected) const noexcept {
  return selected.ignored || (ignore_tests_ && !selected.descriptor->is_bench());
}

completed_case case_rules::settle(const selected_case& selected, case_record&& record) const {
  const CaseDescriptor& descriptor = *selected.descriptor;
  completed_case done;
  done.descriptor = &descriptor;
  if (skips(selected)) {
    done.result = verdict::ignored;
    return done;
  }
  done.elapsed = fixed_elapsed_ ? std::chrono::nanoseconds(*fixed_elapsed_) : record.elapsed;
  if (record.end.kind == case_end::how::skipped) {
    // Ignored whatever the case expected (.should_fail included), and reported as a case
    // ignored by its attribute is: its reason, no output, no time.
    done.result = verdict::ignored;
    done.end = std::move(record.end);
    settle_leftovers(record.leftovers, done);
    return done;
  }
  done.output = std::move(record.output);
  const bool passed = judge(descriptor, record.end);
  if (passed) {
    if (measure_) {
      done.result = verdict::measured;
      done.bench = record.bench;
    } else if (time_ && time_->ensure && done.elapsed >= time_->of(descriptor.kind).critical) {
      done.result = verdict::too_slow;
    }
    settle_leftovers(record.leftovers, done);
    return done;
  }
  done.result = verdict::failed;
  done.end = std::move(record.end);
  settle_leftovers(record.leftovers, done);
  if (adds_note(done.end)) done.output += fmt::format("note: {}", describe(done.end));
  return done;
}

}  // namespace tally::detail
