// Misuse: rows that are not a table.
#include "tally/tally.hpp"

TALLY_CASES(not_a_table, 5) {}
