// Misuse: case attributes in another order than case_attrs declares them.
#include "tally/tally.hpp"

TALLY_CASE(out_of_order, .kind = tally::case_kind::integration, .ignored = true) {}
