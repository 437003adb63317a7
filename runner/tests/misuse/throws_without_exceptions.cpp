// Misuse: an exception check in a file compiled without exceptions (the test compiles it with
// -fno-exceptions), where nothing can be caught.
#include "tally/tally.hpp"

void might_throw();

TALLY_CASE(catches_without_exceptions) { TALLY_ASSERT_THROWS_AS(might_throw(), int); }
