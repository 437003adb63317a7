// Misuse: an ordering check of a type that has no <.
#include "tally/tally.hpp"

namespace {
struct no_order {
  int value;
};
}  // namespace

TALLY_CASE(orders_the_unordered) { TALLY_CHECK_LT(no_order{1}, no_order{2}); }
