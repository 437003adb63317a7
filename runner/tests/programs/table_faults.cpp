// A program with a table of its own that is wrong in the way TABLE_FAULT names (built once
// per fault): `missing` leaves a declared case out, `null` has an array longer than its list,
// `unsorted` and `duplicate` break the order. The runner must refuse before anything runs;
// with no fault the table is right and the program runs.
#include <array>

#include "tally/tally.hpp"

TALLY_CASE(alpha) {}
TALLY_CASE(beta) { TALLY_FAIL("no case of a refused table may run"); }
TALLY_CASE(gamma) {}

int main(int argc, char** argv) {
#if TABLE_FAULT_missing
  static constexpr std::array<const tally::CaseDescriptor*, 2> table{&alpha_case, &gamma_case};
#elif TABLE_FAULT_null
  static constexpr std::array<const tally::CaseDescriptor*, 5> table{&alpha_case, &beta_case,
                                                                     &gamma_case};
#elif TABLE_FAULT_unsorted
  static constexpr std::array<const tally::CaseDescriptor*, 3> table{&beta_case, &alpha_case,
                                                                     &gamma_case};
#elif TABLE_FAULT_duplicate
  static constexpr std::array<const tally::CaseDescriptor*, 4> table{&alpha_case, &beta_case,
                                                                     &beta_case, &gamma_case};
#else
  static constexpr std::array<const tally::CaseDescriptor*, 3> table{&alpha_case, &beta_case,
                                                                     &gamma_case};
  static_assert(tally::is_sorted_by_name(table));
#endif
  tally::test_main(argc, argv, table);
}
