// Skips in files built without exceptions: nothing may unwind their frames, so the skip hands
// the end of the case to the runner, as a failed check there does (check_no_unwinding.cpp).
// This file is compiled with exceptions; it declares the variant such files call.
#define TALLY_DETAIL_EXCEPTIONS 0
#include "tally/skip.hpp"

#include "case/abandon.hpp"

namespace tally::inline no_unwinding {

void skip(std::string reason) { detail::abandon_case_skipped(std::move(reason)); }

}  // namespace tally::inline no_unwinding
