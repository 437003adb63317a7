// Fanning the run's events out to the report forms, and the totals.
#include "cli/run_reporter.hpp"

namespace tally::detail {

// Only the vectors themselves are moved in: the reports and consoles they point to, and the
// referenced screen and state, stay owned by the caller and must outlive this object.
run_reporter::run_reporter(std::vector<report*> reports, console& screen,
                           std::vector<console*> files, run_state& state,
                           std::chrono::seconds notice_after, bool defer_screen)
    : reports_(std::move(reports)),
      screen_(screen),
      files_(std::move(files)),
      state_(state),
      notice_after_(notice_after),
      defer_screen_(defer_screen) {}

void run_reporter::case_started(const CaseDescriptor& descriptor) {
  for (report* r : reports_) r->case_started(descriptor);
}

void run_reporter::case_still_running(const CaseDescriptor& descriptor) {
  for (report* r : reports_) r->case_still_running(descriptor, notice_after_);
}

void run_reporter::case_finished(completed_case&& completed) {
  // Reports go first because the switch below moves the output out of `completed`; they also see
  // the totals before this function counts the case. With three passes so far, a fourth passing
  // case is reported while `passed` is still 3.
  for (report* r : reports_) r->case_finished(completed, state_);
  const CaseDescriptor* descriptor = completed.descriptor;
  switch (completed.result) {
    case verdict::ok:
      ++state_.passed;
      // Output of a passing case is dropped unless it is to be shown.
      if (state_.show_output) state_.successes.append(descriptor, std::move(completed.output));
      break;
    case verdict::failed:
      ++state_.failed;
      state_.failures.append(descriptor, std::move(completed.output));
      break;
    // Counts towards the same `failed` total as an ordinary failure but is listed apart, so
    // `failures` alone can hold fewer cases than `failed`.
    case verdict::too_slow:
      ++state_.failed;
      state_.time_failures.append(descriptor, std::move(completed.output));
      break;
    case verdict::ignored:
      ++state_.ignored;
      if (const auto reason = ignore_reason_of(completed)) {
        state_.ignored_cases.push_back({descriptor, std::string(*reason)});
      } else {
        state_.ignored_cases.push_back({descriptor, std::nullopt});
      }
      break;
    case verdict::measured: ++state_.measured; break;
  }
}

void run_reporter::events_delivered() {
  // A deferred screen is skipped here and advances through write_pending; report files are flushed
  // either way.
  if (!defer_screen_) screen_.flush();
  for (console* file : files_) file->flush();
}

// Returns -1 when the screen is not deferred, as events_delivered then flushes it.
int run_reporter::pending_output() const {
  return defer_screen_ ? screen_.waiting_descriptor() : -1;
}

void run_reporter::write_pending() { screen_.write_some(); }

// Looks at the screen alone; a lost report file does not show here.
bool run_reporter::report_lost() const { return screen_.lost().has_value(); }

}  // namespace tally::detail
