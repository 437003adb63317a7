// Skips and exit expectations in a file compiled without exceptions: a skip ends its case
// without unwinding (the worker reports it ignored and ends), and an exit expectation runs
// and fails as it does elsewhere. Each case takes a shared resource through an RAII guard
// first: a case that finds it still taken fails, so a case that ended without leaving its
// worker would show.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "resource_guard.hpp"
#include "tally/tally.hpp"

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#error "this file must be compiled without exceptions"
#endif

void skip_without_unwinding();

TALLY_CASE(a_skips_without_unwinding) {
  const resource_guard guard;
  TALLY_SKIP("skipped in a file built without {}", "exceptions");
}

TALLY_CASE(b_exits_as_expected) {
  const resource_guard guard;
  TALLY_ASSERT_EXITS(std::exit(4), tally::exits_with(4), "");
}

TALLY_CASE(c_exits_unexpectedly) {
  const resource_guard guard;
  TALLY_ASSERT_EXITS(::_exit(1), tally::exits_with(4), "");
}

// A failed check in the child cannot unwind either: the child aborts with the check's report.
TALLY_CASE(d_check_fails_in_child) {
  const resource_guard guard;
  TALLY_ASSERT_EXITS(TALLY_ASSERT(1 + 1 == 3), tally::killed_by(SIGABRT),
                     "assertion failed: 1 + 1 == 3");
}

TALLY_CASE(e_runs_after_the_others) { const resource_guard guard; }

// Called by a case of runtime_unwinding.cpp, built with exceptions.
void skip_without_unwinding() { TALLY_SKIP("skipped by a helper built without exceptions"); }
