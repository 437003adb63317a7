// A worker process: takes cases from the phase's shared counter one at a time, runs each in
// the case frame on its one thread with descriptors 1 and 2 turned into the case's capture,
// settles it under the phase's rules, and tells the supervisor about each case over its
// channel (worker_protocol.hpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "execute/driver.hpp"

namespace tally::detail {

// The state of a phase that the supervisor and its workers share, in shared memory that
// survives a worker's death.
struct phase_shared {
  std::atomic<std::uint64_t> next{0};  // the next case to take
  std::atomic<bool> stop{false};       // take no more cases (--fail-fast, interruption)
  std::atomic<bool> hint_given{false};
};

// Everything a worker needs; the worker reads it from the copy of the supervisor's memory it
// was forked with.
struct worker_setup {
  const phase* cases = nullptr;
  phase_shared* shared = nullptr;
  // One more than the index of the case this worker took last, 0 before any: lets the
  // supervisor name a case whose worker ended before it could announce the start.
  std::atomic<std::uint64_t>* claimed = nullptr;
  std::vector<std::size_t> first;  // cases to run before taking from the shared counter
  unsigned thread_number = 2;
  // A spare worker's: it prepares everything a slot does not decide, then waits on this
  // descriptor for its slot, thread number and first cases (assignment_line), so that a case
  // that ends its worker is followed at once. `claims` is then the array of every slot's
  // `claimed` entry, `slot_count` long, and `claimed`, `first` and `thread_number` are set
  // from the assignment. The worker ends quietly when the pipe closes without one.
  int assignment_fd = -1;
  std::atomic<std::uint64_t>* claims = nullptr;
  std::size_t slot_count = 0;
  int channel_fd = -1;  // the write end of the worker's channel
  int capture_fd = -1;  // the capture file; -1 when capture is off
  // For a worker whose case closed its descriptors: the supervisor, and its numbers for the
  // channel's read end and the capture file, which /proc reopens.
  int supervisor_pid = -1;
  int supervisor_channel_fd = -1;
  // The program's own descriptors, open before the run began: the worker keeps them, and
  // closes every other it inherited (the runner's report files, signal pipe, and the
  // channels and captures of other workers).
  const std::vector<int>* program_descriptors = nullptr;
  // A warden watches this worker (worker_warden.hpp): the parent-death signal is armed once,
  // not checked again after every case.
  bool warden_watches = false;
  // A forked worker closes every descriptor it inherited and was not given. A re-executed
  // one inherited none of the runner's (they are close-on-exec), and leaves the program's
  // alone: the threads its `main` started may be using them.
  bool close_inherited = true;
};

// The worker's body. Never returns: ends the process when the cases run out or the phase
// stops.
[[noreturn]] void worker_main(const worker_setup& setup);

// The captured output of `size` bytes in file `fd`, held to `bound` bytes: past the bound,
// its first and last halves around omitted_line(), as bounded_output holds it in memory.
std::string read_bounded_output(int fd, std::size_t size, std::size_t bound);

}  // namespace tally::detail
