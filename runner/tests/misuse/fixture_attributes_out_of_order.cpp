// Misuse: fixture case attributes out of order.
#include "tally/tally.hpp"

struct plain {};
TALLY_CASE_F(plain, out_of_order, .kind = tally::case_kind::unit, .ignored = true) {}
