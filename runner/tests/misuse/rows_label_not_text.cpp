// Misuse: a row whose label is not text.
#include <array>

#include "tally/tally.hpp"

struct numbered {
  int label;
};
TALLY_CASES(numbered_rows, (std::array{numbered{1}})) {}
