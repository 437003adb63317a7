// The failed checks of the running case. Every failed check is recorded here before its
// failure is raised, so a check whose failure is swallowed by `catch (...)`, raised on a thread
// the case started, or raised from a destructor still fails the case, and the report can
// show the first failure's text and location whatever happened to the exception.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "case/failure_texts.hpp"

namespace tally {
class case_failure;
}

namespace tally::detail {

// What the report says of a failed check: its text, where it was, and on which thread.
struct recorded_failure {
  std::string message;
  std::source_location where;
  std::string backtrace;
  std::string thread_name;
  unsigned thread_number = 0;
};

// The failures of one case. Thread-safe: checks on any thread may record at once. Two kinds:
// the first failure of a check that ended the case (or tried to), which whoever ends the case
// reports; and the failures of checks that let the case go on, each reported as it was
// recorded, whose texts the case's ending gathers.
class failure_log {
 public:
  void record(recorded_failure failure);
  // Records the text of a go-on check's failure, whose report is already written. The log
  // keeps the first and the last of them within a bound (go_on_texts), however many fail.
  void record_go_on(std::string message);
  // Moves the go-on texts out, in the order they were recorded; the log keeps none.
  [[nodiscard]] go_on_texts take_go_on();
  // The run's flag of the backtrace hint, for the reports of go-on failures, written as they
  // are recorded (see frame_settings::hint_given); null: no hint.
  void set_hint_flag(std::atomic<bool>* hint_given) noexcept { hint_given_.store(hint_given); }
  [[nodiscard]] std::atomic<bool>* hint_flag() const noexcept { return hint_given_.load(); }
  // Moves the first failure out, if any, for the one who reports it: its text can be large (a
  // check may quote everything a tool printed), so it is not copied. Taken once: whoever
  // reports the case (its frame, or the terminate handler of a worker) takes it.
  [[nodiscard]] std::optional<recorded_failure> take_first();
  // Records a skip that could not unwind (TALLY_SKIP in a fixture's tear-down); the first
  // one is kept, for the frame to report once the case's entry has returned.
  void record_skip(std::string reason);
  [[nodiscard]] std::optional<std::string> take_skip();
  // Forgets any failure (and skip), for the next case of a worker process, whose one log
  // lives as long as the process (a check on a thread a case left behind never finds it
  // gone).
  void clear();

 private:
  std::mutex mutex_;
  std::optional<recorded_failure> first_;
  go_on_texts go_on_;
  std::optional<std::string> skip_;
  std::atomic<std::atomic<bool>*> hint_given_{nullptr};
};

// The log of the one case a worker process runs, for checks on threads that run no case of
// their own (threads the case started). Null in-process, where several cases run at once and
// such a check cannot be attributed. A worker sets it once, to a log that outlives every
// thread of the process.
void set_process_failure_log(failure_log* log) noexcept;
failure_log* process_failure_log() noexcept;

// What the report says of `failure`, raised on the calling thread: the thread's case names
// it, or "<unnamed>" on a thread that runs none.
recorded_failure recorded_form(const case_failure& failure);

// Records `failure` in the calling thread's case log, else in the process's; no effect when
// neither is set. Called by `fail` before it raises; never throws.
void record_failure(const case_failure& failure) noexcept;

}  // namespace tally::detail
