// How a worker process comes to be. Forked from the supervisor, it holds a copy of the
// supervisor's memory and starts in the worker loop at once; that is fast, and safe while
// the supervisor runs one thread. Started by re-executing the program, it runs the program's
// `main` again up to tally::run_cases, which finds the marker below in its environment, plans
// the same run from the same command line, checks that it selected the same cases, maps the
// memory it shares with the supervisor and enters the same worker loop; that is safe in any
// process. Both reach the supervisor through the same channel and protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/environment.hpp"
#include "model/run_plan.hpp"
#include "platform/expected.hpp"

namespace tally::detail {

enum class worker_start_method : std::uint8_t { fork, reexecute };

// The variable that makes tally::run_cases a worker: set in a re-executed worker's
// environment, removed from it before any case runs.
inline constexpr std::string_view worker_marker = "TALLY_WORKER";

// What a worker started anew is told and cannot plan itself: which phase and slot it serves,
// the descriptors it was handed, the run's seeds, and what it must find when it selects the
// cases again.
struct worker_ticket {
  unsigned phase = 0;  // 0: the tests, 1: the benchmarks
  std::size_t slot = 0;
  unsigned thread_number = 2;
  int supervisor_pid = -1;
  int channel_fd = -1;             // the write end of its channel, handed over
  int supervisor_channel_fd = -1;  // the supervisor's number for the channel's read end
  int capture_fd = -1;             // handed over; -1 without capture
  int shared_fd = -1;              // the shared memory, handed over
  std::size_t shared_size = 0;
  // A spare worker's: it prepares, then waits on this descriptor for the slot, thread
  // number and first cases it takes (assignment_line). -1: those are in the marker.
  int assignment_fd = -1;
  bool warden = false;  // a warden watches the worker (worker_warden.hpp)
  std::optional<std::uint64_t> shuffle_seed;
  std::uint64_t case_seed = 0;
  std::size_t case_count = 0;
  std::uint64_t case_digest = 0;
  std::vector<std::size_t> first;  // cases to run before taking from the shared counter
};

// "TALLY_WORKER=..." for the worker's environment.
std::string marker_assignment(const worker_ticket& ticket);
// The ticket in the marker's value. The error says what is wrong with it.
expected<worker_ticket, std::string> read_ticket(std::string_view value);

// The line that gives a spare worker its slot, thread number and first cases, newline
// included; read back into a ticket by read_assignment (without the newline).
std::string assignment_line(const worker_ticket& ticket);
expected<void, std::string> read_assignment(std::string_view line, worker_ticket& ticket);

// A digest of the cases of a phase in their order (names and whether each is ignored), for
// a re-executed worker to check that it selected what its supervisor did.
std::uint64_t digest_of(std::span<const selected_case> cases) noexcept;

// TALLY_WORKER_START: `fork`, `exec`, or `auto` (the default): re-execute when the program
// runs more than one thread when the run starts (or when that cannot be told), else fork.
// The error is the refusal's text.
expected<std::optional<worker_start_method>, std::string> read_start_choice(
    const environment& env);

// The method `auto` picks for a process running `threads` threads (nothing: unknown).
worker_start_method automatic_start(std::optional<std::size_t> threads) noexcept;

}  // namespace tally::detail
