// Misuse: benchmark attributes in another order than case_attrs declares them.
#include "tally/bench.hpp"
#include "tally/tally.hpp"

TALLY_BENCH(out_of_order, .ignore_reason = "slow", .ignored = true) {}
