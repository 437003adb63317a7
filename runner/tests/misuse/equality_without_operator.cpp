// Misuse: an equality check of a type that has no ==.
#include "tally/tally.hpp"

namespace {
struct no_equality {
  int value;
};
}  // namespace

TALLY_CASE(compares_the_incomparable) { TALLY_ASSERT_EQ(no_equality{1}, no_equality{1}); }
