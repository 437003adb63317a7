// Supervised execution, the default way cases run: this process never runs a case itself.
// It forks worker processes (worker.hpp), follows them around one poll loop, and turns every
// way a case can end its worker (a signal, exit, abort, its hard time limit, an interruption
// of the run) into a verdict, then carries on with a fresh worker. Events reach the listener
// exactly as `execute` delivers them, so every report form stays as it is.
#pragma once

#include <chrono>

#include "execute/execute.hpp"

namespace tally::detail {

// How long a process group that was sent SIGTERM has before SIGKILL.
inline constexpr std::chrono::milliseconds stop_grace{1000};

// Runs the plan's tests on up to `plan.threads` workers, then its benchmarks in one worker.
// Returns 0, or the signal (SIGINT, SIGTERM, SIGHUP) that interrupted the run: its running
// cases were then reported as failed and no further case started. If the listener throws,
// ends every worker and rethrows. Precondition: the calling process runs no other thread.
int supervise(const run_plan& plan, run_listener& listener);

}  // namespace tally::detail
