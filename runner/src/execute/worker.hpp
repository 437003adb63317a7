// A worker process: takes cases from the phase's shared counter one at a time, runs each in
// the case frame on its one thread with descriptors 1 and 2 turned into the case's capture,
// and tells the supervisor about each case over its pipe (worker_protocol.hpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "case/case_frame.hpp"
#include "cases/select.hpp"

namespace tally::detail {

// The state of a phase that the supervisor and its workers share, in shared memory that
// survives a worker's death. `claimed` has one entry per worker slot.
struct phase_shared {
  std::atomic<std::uint64_t> next{0};  // the next case to take
  std::atomic<bool> stop{false};       // take no more cases (--fail-fast, interruption)
  std::atomic<bool> hint_given{false};
  // Per slot: one more than the index of the case its worker took last, 0 before any. Lets
  // the supervisor name a case whose worker ended before it could announce the start.
  std::atomic<std::uint64_t> claimed[1];
};

// Everything a worker needs; the worker reads it from the copy of the supervisor's memory it
// was forked with.
struct worker_setup {
  const std::vector<selected_case>* cases = nullptr;
  frame_settings frame;
  bool measure = false;
  bool fail_fast = false;
  std::size_t output_bound = 0;
  phase_shared* shared = nullptr;
  std::size_t slot = 0;
  std::vector<std::size_t> first;  // cases to run before taking from the shared counter
  unsigned thread_number = 2;
  int report_fd = -1;   // the pipe's write end
  int capture_fd = -1;  // the capture file; -1 when capture is off
};

// The worker's body. Never returns: ends the process when the cases run out or the phase
// stops.
[[noreturn]] void worker_main(const worker_setup& setup);

// The captured output of `size` bytes in file `fd`, held to `bound` bytes: past the bound,
// its first and last halves around a line "… N bytes omitted …".
std::string read_bounded_output(int fd, std::size_t size, std::size_t bound);

}  // namespace tally::detail
