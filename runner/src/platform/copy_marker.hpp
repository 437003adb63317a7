// Telling a worker from a copy of it that a case made with fork, a raw fork or clone system
// call (no pthread_atfork handler runs for those) and that returned into the runner: a page
// the kernel empties in every child. Linux only (MADV_WIPEONFORK, 4.14); copy_marker.posix.cpp.
#pragma once

#include <sys/types.h>

namespace tally::detail {

// Marks the process that makes it. is_copy() is a load from memory where the kernel supports
// the mark; otherwise it compares the process id (one system call). A copy made with vfork
// (or clone with CLONE_VM) shares the memory and is not told apart here: signal_baseline's
// snapshot tells it (the original it reads is not running). Move-less; one per worker.
class copy_marker {
 public:
  copy_marker() noexcept;
  ~copy_marker();
  copy_marker(const copy_marker&) = delete;
  copy_marker& operator=(const copy_marker&) = delete;

  // Whether the calling process is a copy of the one that made the marker.
  [[nodiscard]] bool is_copy() const noexcept;

 private:
  volatile unsigned char* page_ = nullptr;  // 1 in the marked process, 0 in its children
  pid_t pid_ = 0;                           // without the page: the marked process
};

}  // namespace tally::detail
