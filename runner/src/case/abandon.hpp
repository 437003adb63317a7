// Abandoning a case: a check failed in code built without exceptions, so nothing can carry the
// failure back to the case's frame, and the destructors between the check and the frame would
// never run if anything tried. Whoever runs cases installs a handler that ends the case another
// way: a worker process reports it and ends itself; the in-process pool ends the run. Without
// a handler that can, the failed-check report goes to standard error and the process aborts.
#pragma once

#include <string>

#include "case/failure_log.hpp"

namespace tally {
class case_failure;
}

namespace tally::detail {

// Ends the case of the calling thread, whose check failed, and never returns; or returns at
// once when it cannot (no case of its own is running). Runs on the thread of the failed check,
// after the failure was recorded in the case's log.
using abandon_handler = void (*)(const recorded_failure& failure);

// Ends the case of the calling thread, which skipped itself with `reason`, and never returns;
// or returns at once when it cannot. Runs on the thread that called the skip.
using skip_handler = void (*)(std::string reason);

// Makes `handler` (and `on_skip`, when given) the process's handlers for as long as it
// lives, and the previous ones again after. Install before any case thread starts, on the
// thread that runs them.
class abandon_handler_scope {
 public:
  explicit abandon_handler_scope(abandon_handler handler, skip_handler on_skip = nullptr) noexcept;
  ~abandon_handler_scope();
  abandon_handler_scope(const abandon_handler_scope&) = delete;
  abandon_handler_scope& operator=(const abandon_handler_scope&) = delete;

 private:
  abandon_handler previous_;
  skip_handler previous_skip_;
};

// Hands the end of the calling thread's case to the handler; when there is none, or it cannot
// end the case, writes the failed-check report to standard error and aborts the process.
[[noreturn]] void abandon_case(const case_failure& failure) noexcept;

// Hands the end of the calling thread's case, skipped with `reason`, to the skip handler;
// when there is none, or it cannot end the case, says so on standard error and aborts.
[[noreturn]] void abandon_case_skipped(std::string reason) noexcept;

}  // namespace tally::detail
