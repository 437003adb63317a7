// Cases compiled without exceptions (-fno-exceptions), one per way a check can fail, each
// holding a shared resource through an RAII guard when its check fails. A guard's destructor
// runs only if its case really ends before the next begins, and every case takes the guard
// first: a case that finds it still taken fails with that instead of its own text. Also a
// helper with a failing check that a file built with exceptions calls
// (unwinding_cases.cpp). The checks that fail carry "check: NAME" on their line, so the
// tests find the location each report must show.
#include <optional>
#include <string>
#include <thread>

#include "resource_guard.hpp"
#include "tally/tally.hpp"

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#error "this file must be compiled without exceptions"
#endif

// Called by a case of unwinding_cases.cpp.
void check_positive_without_unwinding(int value);

void check_positive_without_unwinding(int value) {
  const resource_guard guard;
  TALLY_ASSERT_MSG(value > 0, "{} is below 1", value);  // check: helper_without_exceptions_fails
}

TALLY_CASE(assert_eq_fails) {
  const resource_guard guard;
  TALLY_ASSERT_EQ(6 * 7, 41);  // check: assert_eq_fails
}

TALLY_CASE(assert_fails) {
  const resource_guard guard;
  TALLY_ASSERT(1 + 1 == 3);  // check: assert_fails
}

TALLY_CASE(assert_msg_fails) {
  const resource_guard guard;
  TALLY_ASSERT_MSG(false, "reason {}", 7);  // check: assert_msg_fails
}

TALLY_CASE(assert_ne_fails) {
  const resource_guard guard;
  TALLY_ASSERT_NE(std::string("same"), "same");  // check: assert_ne_fails
}

TALLY_CASE(compares_null_text) {
  const resource_guard guard;
  const char* const missing = nullptr;
  TALLY_ASSERT_EQ(missing, std::string("name"));  // check: compares_null_text
}

TALLY_CASE(expect_fails) {
  const resource_guard guard;
  (void)tally::expect(std::optional<int>{}, "a value must be there");  // check: expect_fails
}

TALLY_CASE(fail_function) {
  const resource_guard guard;
  tally::fail("plain failure");  // check: fail_function
}

TALLY_CASE(fail_macro) {
  const resource_guard guard;
  TALLY_FAIL("failed on purpose: {}", 3);  // check: fail_macro
}

TALLY_CASE(fails_as_expected,
           .should_fail = {tally::expected_failure_kind::containing, "on purpose"}) {
  const resource_guard guard;
  TALLY_FAIL("fails on purpose");
}

// The check fails on a thread the case started, while the case's own thread waits for it.
TALLY_CASE(fails_on_started_thread) {
  const resource_guard guard;
  std::thread helper([] {
    TALLY_ASSERT_EQ(1, 2);  // check: fails_on_started_thread
  });
  helper.join();
}

TALLY_CASE(passes) {
  const resource_guard guard;
  TALLY_ASSERT_EQ(2 + 2, 4);
}

// The same instantiation of unwrap as in unwinding_cases.cpp, in this file's variant.
TALLY_CASE(unwrap_fails) {
  const resource_guard guard;
  (void)tally::unwrap(std::optional<int>{});  // check: unwrap_fails
}

TALLY_CASE(zz_finds_the_resource_free) { const resource_guard guard; }
