// The texts of case endings, as the reports show them.
#include "model/case_end.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

namespace tally::detail {

std::string describe(const case_end& end) {
  using how = case_end::how;
  switch (end.kind) {
    case how::returned: return {};
    // These kinds carry their own wording in `text`; most of the others build theirs from `code`
    // or use a fixed sentence.
    case how::raised:
    case how::returned_failure:
    case how::unmet_expectation:
    case how::runner_error:
    case how::skipped: return end.text;
    case how::signal:
      return fmt::format("the case ended its process: {}", describe_signal(end.code));
    case how::exit_status:
      return fmt::format("the case ended its process with exit status {} before returning",
                         end.code);
    case how::stopped:
      return fmt::format("the case stopped its process: {}", describe_signal(end.code));
    // Here `code` is a number of seconds, not a signal or exit status.
    case how::time_limit:
      return fmt::format("the case ran past its time limit of {} s and was ended", end.code);
    case how::interrupted: return fmt::format("interrupted by {}", signal_name(end.code));
    case how::thread_exited: return "the case ended its thread with pthread_exit before returning";
    case how::channel_written: return "the case wrote into the runner's channel";
    case how::leaked: return "the case leaked memory; LeakSanitizer's report is in its output";
  }
  // Reached only by a value that is none of the enumerators. With no default case, compilers can
  // warn when a new kind is not handled above.
  return end.text;
}

// A kind added to the enumeration gets a note unless it is excluded here: `time_limit` adds one,
// `raised` does not.
bool adds_note(const case_end& end) noexcept {
  return end.kind != case_end::how::returned && end.kind != case_end::how::raised &&
         end.kind != case_end::how::skipped;
}

}  // namespace tally::detail
