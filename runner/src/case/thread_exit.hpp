// Telling a thread that ends (pthread_exit unwinds it with an exception no one may stop)
// from everything else a case throws. Only the GNU C++ library names that exception; with
// another library a case that ends its thread is seen as an uncaught exception, or, under
// libc++ with LLVM's unwinder (Debian's), the unwinding crashes the process before anything
// sees it, and the case is reported as that crash.
#pragma once

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace tally::detail {

// The exception that ends a thread carries no object: binding the handler's reference to it
// is what the language runtime expects, but the undefined-behaviour sanitizer reports it.
#if defined(__GLIBCXX__)
#define TALLY_DETAIL_CATCHES_THREAD_EXIT __attribute__((no_sanitize("undefined")))
#else
#define TALLY_DETAIL_CATCHES_THREAD_EXIT
#endif

// Calls `run` and, when it unwinds because the thread is ending (pthread_exit), calls
// `report` first, then lets the unwinding go on.
template <class Run, class Report>
TALLY_DETAIL_CATCHES_THREAD_EXIT auto thread_exit_guard(Run&& run, Report&& report)
    -> decltype(run()) {
#if defined(__GLIBCXX__)
  try {
    return run();
  } catch (abi::__forced_unwind&) {
    report();
    throw;  // the thread's end must go on
  }
#else
  (void)report;
  return run();
#endif
}

// Rethrows the exception being handled if it is a thread's end; call first in a catch-all.
TALLY_DETAIL_CATCHES_THREAD_EXIT inline void rethrow_thread_exit() {
#if defined(__GLIBCXX__)
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
#endif
}

}  // namespace tally::detail
