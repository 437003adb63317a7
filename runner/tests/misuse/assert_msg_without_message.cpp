// Misuse: a formatted condition check with no message.
#include "tally/tally.hpp"

TALLY_CASE(checks_without_message) { TALLY_ASSERT_MSG(1 + 1 == 2); }
