// A suite whose cases print megabytes, for the checks that a run's reports hold large
// outputs whole up to the per-case bound (8 MiB) and cut the same way past it, in worker
// processes and in-process alike, with the runner's memory staying small.
#include <iostream>

#include "large_output.hpp"
#include "tally/tally.hpp"

namespace {

void print(std::size_t bytes, char tag) {
  // Through std::cout, which both ways of running capture.
  std::cout << large_output::text(bytes, tag) << std::flush;
}

}  // namespace

TALLY_CASE(fails_with_3_mib) {
  print(3 * large_output::mib, 'f');
  TALLY_FAIL("three mebibytes");
}

TALLY_CASE(passes_with_3_mib) { print(3 * large_output::mib, 'p'); }

TALLY_CASE(prints_past_the_bound) { print(12 * large_output::mib, 'b'); }

TALLY_CASE(quiet) {}

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 4> table{
      &fails_with_3_mib_case, &passes_with_3_mib_case, &prints_past_the_bound_case,
      &quiet_case};
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
