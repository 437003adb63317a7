// Cases of the checks that go on, run for real in both modes: failures recorded and the case
// going on, a fatal check after them, checks on a thread the case started, context messages,
// a failed check inside an exception check, checks of the program's own. Each failing check
// carries "report: CASE N" on its line, so the tests find the location of the N-th report of
// the case.
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tally/tally.hpp"

namespace {

void throw_runtime() { throw std::runtime_error("disk full"); }

int fails_inside() {
  TALLY_ASSERT_EQ(2 * 2, 5);  // report: inner_failure_passes_through_throws 1
  return 0;
}

tally::check_result is_even(int value) {
  if (value % 2 == 0) return tally::check_result::passed();
  return tally::check_result::failed(fmt::format("  value: {} is odd", value));
}

void expect_positive(int value, std::source_location where = std::source_location::current()) {
  if (value <= 0) tally::fail_and_continue(fmt::format("{} is not positive", value), where);
}

}  // namespace

TALLY_CASE(go_on_then_fatal) {
  TALLY_CHECK_EQ(1 + 1, 3);  // report: go_on_then_fatal 1
  TALLY_CHECK(2 < 1);  // report: go_on_then_fatal 2
  tally::print("still running\n");
  TALLY_ASSERT_LT(5, 3);  // report: go_on_then_fatal 3
  tally::print("never printed\n");
}

TALLY_CASE(go_on_then_skip) {
  TALLY_CHECK_EQ(2 + 2, 5);  // report: go_on_then_skip 1
  TALLY_SKIP("a skip does not hide a failed check");
}

TALLY_CASE(go_on_only) {
  TALLY_CHECK_NEAR(1.0, 1.5, 0.25);  // report: go_on_only 1
  TALLY_CHECK_THROWS_AS(throw_runtime(), std::invalid_argument);  // report: go_on_only 2
  TALLY_CHECK_NO_THROW(throw_runtime(), "last");  // report: go_on_only 3
}

// Supervised only: in-process, a thread a case started belongs to no case.
TALLY_CASE(go_on_on_started_thread) {
  std::thread helper([] {
    TALLY_CHECK_EQ(1, 2);  // report: go_on_on_started_thread 1
  });
  helper.join();
  TALLY_CHECK_GE(1, 2);  // report: go_on_on_started_thread 2
}

// Supervised only: the crash ends the worker, and the report written before it stays.
TALLY_CASE(go_on_then_crash) {
  TALLY_CHECK(1 == 2);  // report: go_on_then_crash 1
  std::abort();
}

TALLY_CASE(info_in_reports) {
  TALLY_INFO("reading {}", "config");
  {
    TALLY_INFO("line {}", 3);
    TALLY_CHECK(false);  // report: info_in_reports 1
  }
  TALLY_FAIL("gave up");  // report: info_in_reports 2
}

TALLY_CASE(inner_failure_passes_through_throws) {
  TALLY_CHECK_THROWS(fails_inside());
  tally::print("never printed\n");
}

TALLY_CASE(custom_check_at_callers_location) {
  TALLY_CHECK_THAT(is_even(3));  // report: custom_check_at_callers_location 1
  expect_positive(-2);  // report: custom_check_at_callers_location 2
  TALLY_ASSERT_THAT(is_even(5), "last");  // report: custom_check_at_callers_location 3
}

// The case's failure text gathers every go-on failure: the second one's text is what it
// expects.
TALLY_CASE(go_on_expected_to_fail,
           .should_fail = {tally::expected_failure_kind::containing, "left: 3\n right: 4"}) {
  TALLY_CHECK_EQ(1, 2);
  TALLY_CHECK_EQ(3, 4);
}

TALLY_CASE(vocabulary_passes) {
  TALLY_CHECK(true);
  TALLY_CHECK_MSG(1 < 2, "never {}", "shown");
  TALLY_CHECK_EQ(2, 2);
  TALLY_CHECK_NE(2, 3);
  TALLY_CHECK_LT(2, 3);
  TALLY_CHECK_LE(3, 3);
  TALLY_CHECK_GT(4, 3);
  TALLY_CHECK_GE(4, 4);
  TALLY_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-12);
  TALLY_CHECK_THROWS(throw_runtime());
  TALLY_CHECK_THROWS_AS(throw_runtime(), std::exception);
  TALLY_CHECK_THROWS_WITH(throw_runtime(), "disk");
  TALLY_CHECK_NO_THROW(is_even(2));
  TALLY_CHECK_THAT(is_even(2));
  TALLY_ASSERT_LE(1, 1);
  TALLY_ASSERT_NEAR(1.0F, 1.0F, 0.0F);
  TALLY_ASSERT_THROWS_WITH(throw_runtime(), "full");
  TALLY_ASSERT_THAT(is_even(0));
}
