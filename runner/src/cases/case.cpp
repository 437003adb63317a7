// Case results: how a case function's termination value becomes the runner's pass or fail.
// A value without a status (a void case) is status 0; any non-zero status is a failure whose
// text names the status, so a program's own result types report the same way.
#include "tally/case.hpp"

#include <fmt/format.h>

namespace tally {

case_result termination_result() { return case_result::success(); }

case_result termination_result(std::int32_t status_code) {
  if (status_code == 0) return case_result::success();
  return case_result::failure(fmt::format(
      "the test returned a termination value with a non-zero status code ({}) which indicates "
      "a failure",
      status_code));
}

}  // namespace tally
