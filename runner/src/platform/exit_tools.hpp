// Tools that normally do their work when a process exits, made to work in worker processes,
// which end with _exit so that the program's static objects are destroyed once, in the
// supervisor, and not once per worker: coverage counters (gcc's gcov, clang's profile
// runtime) and LeakSanitizer. Each tool is found through weak references, so a program built
// without it pays nothing. exit_tools.posix.cpp.
#pragma once

#include <cstddef>

namespace tally::detail {

// The coverage runtime linked into this program.
enum class coverage_runtime {
  none,
  gcov,  // gcc --coverage, with __gcov_reset and __gcov_dump linked
  // gcc --coverage where the program references neither __gcov_reset nor __gcov_dump, so the
  // linker left them out (a weak reference does not pull them from libgcov.a). Counts are
  // still written (through __gcov_exit), but those of the supervisor before the fork are
  // counted again by every worker. Linking with -Wl,-u,__gcov_reset,-u,__gcov_dump, or
  // building tally itself with --coverage, brings them in.
  gcov_without_reset,
  llvm,  // clang -fprofile-instr-generate
};

coverage_runtime linked_coverage_runtime() noexcept;

// In a worker just forked: sets the counters to zero, so that what the supervisor counted
// before the fork is not written a second time by the worker. Nothing without a runtime.
void reset_coverage_counters() noexcept;

// In a worker about to _exit: writes its counters, merged into the data files (gcov merges
// into each .gcda under a file lock; clang appends to the profile file of the run, see
// LLVM_PROFILE_FILE). Nothing without a runtime.
void write_coverage_counters() noexcept;

// Whether LeakSanitizer is in the program (-fsanitize=address or =leak). It may still be
// turned off at run time (detect_leaks=0), and then every check finds nothing.
bool leak_checker_linked() noexcept;

// The bytes the sanitizer's allocator holds for the program now; 0 without a sanitizer. A
// case after which it has not grown cannot have leaked, which spares that case the check.
std::size_t allocated_bytes() noexcept;

// In a process forked to run a piece of a case (an exit expectation's child): LeakSanitizer's
// check at exit is skipped. The child holds a copy of a process in mid-case, without the other
// threads of the parent, whose memory would look leaked; the parent's own checks judge the
// case. A program that defines __lsan_is_turned_off itself decides on its own instead.
void skip_leak_check_at_exit() noexcept;

enum class leak_check { unavailable, clean, leaked };

// Looks for memory that nothing points to any more; on finding some, prints LeakSanitizer's
// report to descriptor 2 (in a worker: the case's capture) and answers `leaked`. The process
// carries on either way. First clears a stretch of the stack below the caller, where the
// frames of the case that just returned may still hold a pointer to what it leaked (without
// that, about one leak in twenty went unseen in our trials). Call it from the thread that ran
// the case, with no other thread of the case running.
// A leak once reported is reported again by every later check, and by the check at exit,
// since LeakSanitizer keeps no record of what it reported: after `leaked`, later cases must
// run in a fresh worker to be judged on their own. Costs milliseconds (it stops the process
// and scans the heap).
leak_check recoverable_leak_check() noexcept;

}  // namespace tally::detail
