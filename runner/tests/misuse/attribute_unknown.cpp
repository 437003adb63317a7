// Misuse: a case attribute that does not exist.
#include "tally/tally.hpp"

TALLY_CASE(unknown_attribute, .retries = 3) {}
