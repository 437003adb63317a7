// Cases compiled with exceptions, in a program whose other file is compiled without them
// (no_exceptions_cases.cpp): one calls a helper of that file whose check fails, which no
// exception can unwind; one fails the same unwrap the other file fails, and must raise.
#include <optional>

#include "tally/tally.hpp"

#if !defined(__cpp_exceptions) && !defined(__EXCEPTIONS)
#error "this file must be compiled with exceptions"
#endif

// no_exceptions_cases.cpp
void check_positive_without_unwinding(int value);

TALLY_CASE(helper_without_exceptions_fails) { check_positive_without_unwinding(-1); }

TALLY_CASE(unwrap_fails_unwinding) {
  (void)tally::unwrap(std::optional<int>{});  // check: unwrap_fails_unwinding
}
