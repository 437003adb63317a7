// The second file of the program with a name declared twice (see duplicate_first.cpp).
#include "tally/tally.hpp"

TALLY_CASE(counts_twice) { TALLY_FAIL("a refused program must not run its cases"); }
