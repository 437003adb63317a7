// A program whose two files declare a case of the same name (and link tally::main): the run
// must be refused before anything runs, naming the case and both places.
#include "tally/tally.hpp"

TALLY_CASE(counts_twice) { TALLY_FAIL("a refused program must not run its cases"); }

TALLY_CASE(stands_alone) { TALLY_FAIL("a refused program must not run its cases"); }
