// Recording failed checks: the per-case log and how a check finds it (the calling thread's
// case, else the worker process's single running case).
#include "case/failure_log.hpp"

#include <atomic>
#include <utility>

#include "case/capture.hpp"
#include "tally/check.hpp"

namespace tally::detail {
namespace {

std::atomic<failure_log*> process_log{nullptr};

}  // namespace

void failure_log::record(recorded_failure failure) {
  std::lock_guard lock(mutex_);
  // Later failures are dropped until take_first() empties the slot.
  if (!first_) first_ = std::move(failure);
}

std::optional<recorded_failure> failure_log::take_first() {
  std::lock_guard lock(mutex_);
  // The exchange disengages first_; a mere move would leave it engaged, blocking the next record()
  // and handing a second taker a hollow failure.
  return std::exchange(first_, std::nullopt);
}

void failure_log::record_go_on(std::string message) {
  std::lock_guard lock(mutex_);
  go_on_.add(std::move(message));
}

go_on_texts failure_log::take_go_on() {
  std::lock_guard lock(mutex_);
  return std::exchange(go_on_, {});
}

void failure_log::record_skip(std::string reason) {
  std::lock_guard lock(mutex_);
  if (!skip_) skip_ = std::move(reason);
}

std::optional<std::string> failure_log::take_skip() {
  std::lock_guard lock(mutex_);
  return std::exchange(skip_, std::nullopt);
}

// call_entry leaves a recorded skip untaken when a failure decides the case; in a process-wide log
// that skip would mark the next passing case skipped. The hint flag is kept, as run_case sets it
// anew.
void failure_log::clear() {
  std::lock_guard lock(mutex_);
  skip_.reset();
  first_.reset();
  go_on_ = go_on_texts();
}

void set_process_failure_log(failure_log* log) noexcept {
  process_log.store(log, std::memory_order_release);
}

failure_log* process_failure_log() noexcept { return process_log.load(std::memory_order_acquire); }

recorded_failure recorded_form(const case_failure& failure) {
  const case_context* context = current_case();
  return {failure.message(), failure.where(), failure.backtrace(),
          context != nullptr ? std::string(context->name) : std::string("<unnamed>"),
          context != nullptr ? context->thread_number : thread_number()};
}

void record_failure(const case_failure& failure) noexcept {
  const case_context* context = current_case();
  // The thread's own case comes first, so parallel cases don't mix; a thread without one falls
  // back to the process log, which is null in-process.
  failure_log* log = context != nullptr && context->failures != nullptr ? context->failures
                                                                         : process_failure_log();
  if (log == nullptr) return;
  // Copying the strings can throw, and an exception leaving this noexcept function would terminate
  // the process before the failure is raised.
  try {
    log->record(recorded_form(failure));
  } catch (...) {
    // Out of memory while recording: the raised failure still carries the text.
  }
}

}  // namespace tally::detail
