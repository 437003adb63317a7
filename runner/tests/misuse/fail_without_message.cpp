// Misuse: an unconditional failure with no message.
#include "tally/tally.hpp"

TALLY_CASE(fails_without_message) { TALLY_FAIL(); }
