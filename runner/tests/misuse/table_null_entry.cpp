// Misuse: an array longer than its list of cases, held to the optional static_assert.
#include <array>

#include "tally/tally.hpp"

TALLY_CASE(alpha) {}
TALLY_CASE(beta) {}

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 3> table{&alpha_case, &beta_case};
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
