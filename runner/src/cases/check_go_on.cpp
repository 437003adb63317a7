// Failed checks that let their case go on: the failure is recorded in the case's log and its
// report written into the case's output at once, in the form of a failed check that ends the
// case, so the reports stand in the order the checks failed, a later fatal one last, and a
// case that crashes afterwards still shows them. The case's frame fails the case when it ends.
#include <cstdio>
#include <cstdlib>

#include "case/capture.hpp"
#include "case/case_frame.hpp"
#include "case/failure_log.hpp"
#include "tally/check.hpp"
#include "tally/info.hpp"

namespace tally {

void fail_and_continue(std::string message, std::source_location where) {
  const case_failure failure(detail::with_info(std::move(message)), where);
  const detail::case_context* context = detail::current_case();
  detail::failure_log* log = context != nullptr && context->failures != nullptr
                                 ? context->failures
                                 : detail::process_failure_log();
  detail::recorded_failure recorded = detail::recorded_form(failure);
  detail::write_failure_report(recorded, log != nullptr ? log->hint_flag() : nullptr);
  if (log != nullptr) {
    log->record_go_on(std::move(recorded.message));
    return;
  }
  // No case to fail: a thread a case started, in-process, where cases share the process and
  // none can be named; or no run at all. Passing on silently would hide the failure.
  std::fputs(
      "error: a check failed on a thread that runs no case, where no case can be failed (run the "
      "cases supervised, the default, to have it fail the case that started the thread); the "
      "process stops here\n",
      stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tally
