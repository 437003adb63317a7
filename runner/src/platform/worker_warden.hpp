// A watch over a supervised run's workers that outlives the supervisor. Each worker ends its
// process group when the supervisor dies (the parent-death signal), but a case can disarm
// that: clear the request, or take the signal. Checking after every case costs two system
// calls a case, and still leaves a case that disarmed it and then hangs running for ever.
//
// The warden is a small process forked when the run starts. It learns of the supervisor's
// death however it comes (a SIGKILL included): a pipe whose write end the supervisor holds
// reaches its end, or, should a stopped worker still hold a copy of that end, the warden
// finds itself with another parent (it asks ten times a second). It then sends each worker
// it was told of the worker's own parent-death signal, which ends the worker's children and
// group the usual way, and a moment later SIGKILL to each worker's group, for a worker whose
// case took the signal. When the run ends well, the supervisor says so first, then ends the
// warden, which touches nothing. It lives in a process group of its own (no signal of the
// terminal's reaches it, and a stop of the job leaves it able to act), is named
// `tally-warden` (ps, /proc), holds no descriptor of the run's, and does only what is safe
// in the child of a process that runs threads. worker_warden.posix.cpp (the name is Linux's
// prctl).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace tally::detail {

class worker_warden {
 public:
  // Starts the warden for up to `slots` workers at once. Nothing when it cannot be started
  // (no process, no memory): the workers then check their parent-death signal after every
  // case instead.
  static std::unique_ptr<worker_warden> start(std::size_t slots) noexcept;

  // The run ended well: the warden ends without touching anything, and is reaped.
  ~worker_warden();
  worker_warden(const worker_warden&) = delete;
  worker_warden& operator=(const worker_warden&) = delete;

  // The worker `pid`, which leads a process group of its own, holds slot `slot`; or the
  // slot is empty again, once its worker is reaped (the warden acts on the slots only when
  // the supervisor is gone).
  void watch(std::size_t slot, pid_t pid) noexcept;
  void forget(std::size_t slot) noexcept;

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  [[nodiscard]] std::size_t slots() const noexcept { return slots_; }

  // The table the warden reads, in memory shared with it.
  struct table;

 private:
  worker_warden(table* shared, std::size_t bytes, std::size_t slots, int lifeline,
                pid_t pid) noexcept
      : shared_(shared), bytes_(bytes), slots_(slots), lifeline_(lifeline), pid_(pid) {}

  table* shared_;
  std::size_t bytes_;
  std::size_t slots_;
  int lifeline_;  // the pipe's write end
  pid_t pid_;
};

}  // namespace tally::detail
