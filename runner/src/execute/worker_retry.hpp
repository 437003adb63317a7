// Starting a worker when the system is short of something (a container's process limit,
// descriptors, memory): a few attempts with a short back-off before giving up, and the
// reason as the failure text of the cases that then cannot run. With the test hook's fault
// injection (TALLY_FAIL_WORKER_START), chosen attempts fail as fork does at a process limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/run_plan.hpp"
#include "platform/expected.hpp"

namespace tally::detail {

// Parses "N" or "N-M" (1 <= N <= M); the message names the value and what is allowed.
expected<worker_start_faults, std::string> parse_worker_start_faults(std::string_view text);

// The text of a case that could not run because no worker could be started for it.
std::string no_worker_text(std::string_view reason);

// Calls `attempt` until it returns without throwing supervision_error, at most four times,
// pausing 10, 40 and 150 ms in between (about 0.2 s in all). Returns the reason of the last
// failure when every attempt failed. `faults` (may be null) makes chosen attempts fail with
// EAGAIN before `attempt` is called; `attempts_made` counts every attempt of the run.
expected<void, std::string> start_with_retry(const std::function<void()>& attempt,
                                                  const worker_start_faults* faults,
                                                  std::uint64_t& attempts_made);

}  // namespace tally::detail
