// A worker's checks after a case: threads left running, and a failure text the capture lost.
#include "execute/worker_guard.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace tally::detail {

bool threads_left_running(signal_baseline& signals) noexcept {
  const long baseline = signals.baseline_threads();
  long threads = signals.snapshot().threads;
  if (baseline == 0 || threads <= baseline) return false;
  // A joined thread leaves the count just after its joiner returns; a thread that runs on
  // stays. 40 looks, 100 µs apart.
  for (int look = 0; look < 40; ++look) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    threads = signals.thread_count();
    if (threads != 0 && threads <= baseline) return false;
  }
  return true;
}

void keep_failure_text(completed_case& done) {
  if (!counts_as_failure(done.result) || done.end.returned() || adds_note(done.end)) return;
  if (!done.output.empty() && done.output.back() != '\n') done.output += '\n';
  done.output += fmt::format("note: {}", describe(done.end));
}

}  // namespace tally::detail
