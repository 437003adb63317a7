// Job control for a supervised run. Workers sit in process groups of their own, so the
// terminal's job-control signals (Ctrl-Z's SIGTSTP; SIGTTIN and SIGTTOU of a background job)
// reach only the supervisor, and a stop of the job would leave its workers running. While a
// job_control lives, the supervisor carries the job's stops to them: it stops every worker
// group it follows (SIGSTOP), then stops itself with the signal's default action, so the shell
// sees the job stopped as usual; once continued (fg, bg, kill -CONT), its loop learns how long
// the run stood still, continues the workers and moves its deadlines by that much. Also here:
// how a worker writing to the terminal stays writable under `stty tostop`.
// POSIX; job_control.posix.cpp.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/process.hpp"

namespace tally::detail {

class job_control {
 public:
  using duration = std::chrono::nanoseconds;

  // Catches SIGTSTP, SIGTTIN, SIGTTOU and SIGCONT, except those the program inherited as
  // ignored (inherited_signals.hpp), until destroyed, which puts the previous actions back.
  // `slots`: how many worker groups may be followed at once. One job_control at a time, made
  // and destroyed on the main thread of a process that runs no other. Throws
  // supervision_error when its pipe cannot be made.
  explicit job_control(std::size_t slots);
  ~job_control();
  job_control(const job_control&) = delete;
  job_control& operator=(const job_control&) = delete;

  // Readable after the process was continued: poll it, then call take_continue.
  [[nodiscard]] int fd() const noexcept { return pipe_.read.get(); }

  // Follows the process group `group` as slot `slot`'s, or forgets the slot's group. Call
  // while a deferral is alive, so that no stop falls between a worker's fork (or its reaping,
  // after which its number may be reused) and the call.
  void follow(std::size_t slot, int group) noexcept;
  void forget(std::size_t slot) noexcept;

  // True from the moment a stop sent SIGSTOP to the groups until continue_groups: a worker
  // seen stopped meanwhile was stopped by the supervisor, not by its case.
  [[nodiscard]] bool holding() const noexcept;

  // The loop is about to wait. A SIGCONT the supervisor did not cause itself comes after a
  // stop it could not see (kill -STOP): the run is then taken to have stood still since the
  // last such moment, the longest it can have been.
  void waiting() noexcept;

  // When the process was continued since the last call: how long the run stood still
  // meanwhile (zero or more); otherwise nothing. Ask every round, whatever poll said: the
  // continue interrupts the poll that was waiting, which then reports nothing readable.
  // `readable`: poll found fd() readable; it is emptied.
  std::optional<duration> take_continue(bool readable) noexcept;

  // Sends SIGCONT to every followed group and ends the hold. A worker that stopped on its
  // own before must have been reaped first, or its stop is lost.
  void continue_groups() noexcept;

  // While alive, the signals job_control catches are blocked on the calling thread (their
  // handlers run when it ends); nests.
  class deferral {
   public:
    deferral() noexcept;
    ~deferral();
    deferral(const deferral&) = delete;
    deferral& operator=(const deferral&) = delete;

   private:
    sigset_t previous_{};
  };

 private:
  pipe_ends pipe_;
  std::unique_ptr<std::atomic<int>[]> groups_;  // read by the handlers; 0: a slot without group
};

// When descriptor 1 or 2 is a terminal, ignores SIGTTOU, so that a process in a background
// process group of its own (a worker of a run with --no-capture) can still write to it under
// `stty tostop`: POSIX lets a background process that ignores SIGTTOU write to its terminal.
// Otherwise changes nothing. For a worker, once its descriptors 1 and 2 are set.
void let_terminal_output_through() noexcept;

}  // namespace tally::detail
