// Checks that go on, in a file compiled without exceptions: they never need to unwind, so a
// failure is recorded, the case goes on to its end, and then fails; a fatal check after them
// still ends the case (by ending its worker). Marked "report: CASE N" as go_on_suite.cpp is.
#include "tally/tally.hpp"

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#error "this file must be compiled without exceptions"
#endif

TALLY_CASE(go_on_without_exceptions) {
  TALLY_INFO("no unwinding");
  TALLY_CHECK_EQ(6 * 7, 41);  // report: go_on_without_exceptions 1
  TALLY_CHECK_NEAR(1.0, 2.0, 0.5);  // report: go_on_without_exceptions 2
  tally::print("went on\n");
}

TALLY_CASE(go_on_then_fatal_without_exceptions) {
  TALLY_CHECK_GT(1, 2);  // report: go_on_then_fatal_without_exceptions 1
  TALLY_ASSERT(1 + 1 == 3);  // report: go_on_then_fatal_without_exceptions 2
}

TALLY_CASE(go_on_then_skip_without_exceptions) {
  TALLY_CHECK_EQ(2 + 2, 5);  // report: go_on_then_skip_without_exceptions 1
  TALLY_SKIP("a skip does not hide a failed check");
}

TALLY_CASE(go_on_passes_without_exceptions) {
  TALLY_CHECK_LE(1, 2);
  TALLY_CHECK_THAT(tally::check_result::passed());
}
