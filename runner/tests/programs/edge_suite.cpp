// Cases whose output and failures are awkward for a report: control characters, bytes that
// are not UTF-8, XML and JSON metacharacters, exceptions that are not failed checks, a case
// that outlives the running notice, and a returned failure under an expected failure.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tally/tally.hpp"

TALLY_CASE(fails_with_markup) {
  tally::print("<tag attr=\"x\">&amp; ]]> 'quoted'</tag>\n");
  TALLY_FAIL("expected <a> & \"b\", found {}", "\"c\"\n second line");
}

TALLY_CASE(prints_control_bytes) {
  tally::print("bell\a escape\x1b[31m form\f nul-free \x01\x02 invalid \xff\xfe\xc3 end\n");
  tally::eprint("tab\there cr\rhere\n");
  TALLY_ASSERT(1 + 1 == 3);
}

TALLY_CASE(sleeps_past_notice) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

TALLY_CASE(throws_int) { throw 42; }

TALLY_CASE(throws_runtime_error) { throw std::runtime_error("disk on fire"); }

TALLY_CASE(wrong_failure_text,
           .should_fail = {tally::expected_failure_kind::containing, "timeout"}) {
  TALLY_ASSERT_EQ(std::string("a\"b"), std::string("ab"));
}

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 6> table{
      &fails_with_markup_case,  &prints_control_bytes_case,    &sleeps_past_notice_case,
      &throws_int_case,         &throws_runtime_error_case,    &wrong_failure_text_case};
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
