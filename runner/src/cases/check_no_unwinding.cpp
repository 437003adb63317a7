// Failed checks in files built without exceptions. Their frames have no cleanups, so a
// raised failure would skip every destructor between the check and the case's entry and leave
// what the case held (a lock, a flag that says "in use") to the next case. Such a check
// records its failure, as every check does, and abandons the case to the runner instead.
// This file is compiled with exceptions, like the rest of the library; it declares the
// variant that files built without them call.
#define TALLY_DETAIL_EXCEPTIONS 0
#include "tally/check.hpp"

#include "case/abandon.hpp"
#include "case/failure_log.hpp"
#include "tally/info.hpp"

namespace tally::inline no_unwinding {

void fail(std::string message, std::source_location where) {
  const case_failure failure(detail::with_info(std::move(message)), where);
  // Recorded first, as a raised failure is: a worker reports the first failed check of the
  // case, which may be an earlier one.
  detail::record_failure(failure);
  detail::abandon_case(failure);
}

}  // namespace tally::inline no_unwinding
