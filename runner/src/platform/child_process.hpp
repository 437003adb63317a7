// Running a piece of the calling program in a forked child and watching it end: the child's
// standard output and error come back through pipes drained together, with a third pipe on
// which the child may report how it got where it ended. For exit expectations (tally/exits.hpp).
// The POSIX implementation is child_process.posix.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "platform/expected.hpp"

namespace tally::detail {

// How a child process ended.
struct child_ending {
  bool signalled = false;  // killed by the signal `code`, else exited with status `code`
  int code = 0;
};

// The first bytes of what a child wrote to one of its pipes, and how many it wrote in all.
struct bounded_text {
  std::string text;
  std::size_t total = 0;
};

// What a forked child did.
struct child_outcome {
  child_ending ending;
  // Why `ending` could not be learnt ("" when it was): the child's end is never guessed.
  std::string ending_unknown;
  bounded_text out;     // its standard output
  bounded_text err;     // its standard error
  std::string report;   // what it wrote to the report descriptor, in full
};

// Forks a child that calls `body(report_fd, body_context)` and ends with _exit(0) if `body`
// returns. The child's ending is learnt from a waiter of its own, whatever the calling
// program did to SIGCHLD (ignored it, or reaps every child in a handler, on any thread): the
// forked process, with default signals, forks the child that runs `body`, waits for it and
// writes its wait status to the caller on a pipe of its own. In the child: standard input
// reads /dev/null, standard output and error are pipes, `report_fd` is a third pipe, every
// other descriptor is closed; every signal has its default disposition and none is blocked;
// the child is killed when the thread that forked it ends (its waiter with it); coverage
// counters start from zero and LeakSanitizer does not check at its exit. Standard C streams
// are flushed before the fork, so the child holds no buffered text of the parent. Waits until
// the child has ended, reading the pipes meanwhile and keeping the first `bound` bytes of
// each output stream. The error says which system call failed; an ending the waiter could
// not learn is `ending_unknown`. In a process with several threads, the child holds only the
// calling one: `body` must not wait for the others (nor for a lock one of them held at the
// fork).
expected<child_outcome, std::string> run_in_child(void (*body)(int report_fd, void* context),
                                                  void* body_context, std::size_t bound);

}  // namespace tally::detail
