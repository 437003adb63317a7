// How a case ended, as data: produced once, where the ending is seen (the case frame, the
// worker, the supervisor), carried unchanged to the reports, and rendered to text only
// there. The verdict a case gets under its expectations is a separate decision
// (completed_case.hpp).
#pragma once

#include <cstdint>
#include <string>

namespace tally::detail {

struct case_end {
  enum class how : std::uint8_t {
    returned,          // the entry returned success
    raised,            // a failed check or an uncaught exception ended it; `text` says which
    returned_failure,  // the entry returned a failing status; `text` is its failure text
    unmet_expectation, // judged against .should_fail; `text` says what was expected
    signal,            // a signal ended the case's process; `code` is the signal
    exit_status,       // the case ended its process by exiting; `code` is the status
    stopped,           // the case's process was stopped; `code` is the stopping signal
    time_limit,        // ended after its hard time limit; `code` is the limit in seconds
    interrupted,       // the run was interrupted while it ran; `code` is the signal
    thread_exited,     // the case's thread called pthread_exit
    channel_written,   // the case wrote into the worker's channel to the supervisor
    leaked,            // LeakSanitizer found memory the case leaked
    runner_error,      // the runner could not record the outcome; `text` says why
    skipped,           // the case skipped itself (TALLY_SKIP); `text` is the reason
  };

  how kind = how::returned;
  int code = 0;
  std::string text;

  [[nodiscard]] bool returned() const noexcept { return kind == how::returned; }
};

// The failure text of an ending other than `returned`, as every report form shows it:
// "the case ended its process: signal 11 (SIGSEGV)", the failed check's message, ...
std::string describe(const case_end& end);

// Whether the case's report adds "note: TEXT" after its output: every failure but a raised
// one, whose text the failed-check report in the output already shows. A skip is no failure.
bool adds_note(const case_end& end) noexcept;

}  // namespace tally::detail
