// A worker's checks after a case that need more than a glance: whether a thread the case
// started is still running (then the worker ends after the case, so the thread can never
// fail a later one), and a failed case whose failure text the capture could not take (a full
// disk), which then reaches the report as a note.
#pragma once

#include "model/completed_case.hpp"
#include "platform/signal_baseline.hpp"

namespace tally::detail {

// Whether the process runs more threads than when `signals` recorded its baseline, after the
// last restore(). A thread the case joined may still be counted for a moment while it ends:
// the count is read again, for at most a few milliseconds, only when it is higher.
bool threads_left_running(signal_baseline& signals) noexcept;

// For a case whose output could not all be written (its capture refused a write) and whose
// failed-check report was not kept aside (a go-on check's, say): when it failed and its
// failure text would show only in that output, the text is added as the closing note, so
// that it reaches every report.
void keep_failure_text(completed_case& done);

}  // namespace tally::detail
