// Supervised execution, the default way cases run: this process never runs a case itself.
// It forks worker processes (worker.hpp), follows them around one poll loop, and turns every
// way a case can end its worker (a signal, exit, a stop, its hard time limit, an
// interruption of the run, bytes written into the channel) into how the case ended; then it
// carries on with a fresh worker. The same loop writes the report whenever standard output
// can take it, so a reader that does not read never holds up a time limit or a signal.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <cstdint>
#include <string>
#include <vector>

#include "execute/driver.hpp"
#include "execute/worker_start.hpp"
#include "model/run_plan.hpp"
#include "platform/process.hpp"
#include "platform/worker_warden.hpp"

namespace tally::detail {

// How long a process group that was sent SIGTERM has before SIGKILL.
inline constexpr std::chrono::milliseconds stop_grace{1000};

// How the strategy starts its workers. For re-execution: the program's arguments (argv[0]
// first) and the run's seeds, which a worker started anew plans with.
struct worker_start_plan {
  worker_start_method method = worker_start_method::fork;
  std::vector<std::string> arguments;
  std::optional<std::uint64_t> shuffle_seed;
  std::uint64_t case_seed = 0;
};

// While it lives, the process is a subreaper: processes that cases started and left behind
// come to it when their parents end, rather than to init. When it is destroyed, every such
// process still running is ended (the children the program had before are left alone).
class supervised_strategy final : public case_strategy {
 public:
  // `capture`: workers' descriptors 1 and 2 go to a capture file per worker.
  // `case_timeout`: the hard time limit of a case without a `timeout` of its own.
  // `program_descriptors`: the descriptors the program had open before the run, which
  // workers keep (every other inherited one is closed in them). `signals` watches the
  // interrupting signals and SIGCHLD for the whole run; it must outlive the strategy.
  // `start`: how workers are started; forking needs a process that runs no other thread.
  supervised_strategy(bool capture, std::optional<std::chrono::seconds> case_timeout,
                      std::vector<int> program_descriptors, signal_watch& signals,
                      worker_start_plan start = {});
  ~supervised_strategy() override;
  supervised_strategy(const supervised_strategy&) = delete;
  supervised_strategy& operator=(const supervised_strategy&) = delete;

  int run_phase(const phase& p, phase_progress& progress) override;

  // Test hook: the chosen attempts to start a worker fail as fork does at a process limit.
  void fail_worker_starts(const worker_start_faults& faults) { start_faults_ = faults; }

 private:
  bool capture_;
  std::optional<std::chrono::seconds> case_timeout_;
  std::vector<int> program_descriptors_;
  std::vector<int> children_before_;  // the program's own children, never ended or reaped
  signal_watch& signals_;
  worker_start_plan start_;
  std::optional<worker_start_faults> start_faults_;
  std::uint64_t start_attempts_ = 0;  // over the whole run, for the hook's numbering
  // Ends the workers if this process dies; started with the first phase.
  std::unique_ptr<worker_warden> warden_;
};

// Whether this system has the supervised engine. Where it has none yet (Windows), every run
// runs in-process.
bool supervised_engine_available() noexcept;

// The supervised strategy, with `faults` (when given) failing the chosen worker starts.
std::unique_ptr<case_strategy> make_supervised_strategy(
    bool capture, std::optional<std::chrono::seconds> case_timeout,
    std::vector<int> program_descriptors, signal_watch& signals, worker_start_plan start,
    const std::optional<worker_start_faults>& faults);

}  // namespace tally::detail
