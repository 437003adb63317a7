// A suite whose cases print megabytes, for the checks that a run's reports hold large
// outputs whole up to the per-case bound (8 MiB) and cut the same way past it, in worker
// processes and in-process alike, with the runner's memory staying small.
#include <iostream>

#include "large_output.hpp"
#include "tally/tally.hpp"

namespace {

// Through std::cout, which both ways of running capture, in writes of 1000 bytes: a size
// that lines up with neither the lines nor the bound, so a sink past its bound wraps round.
void print(std::size_t bytes, char tag) {
  const std::string text = large_output::text(bytes, tag);
  for (std::size_t at = 0; at < text.size(); at += 1000) std::cout << text.substr(at, 1000);
  std::cout << std::flush;
}

}  // namespace

TALLY_CASE(fails_with_3_mib) {
  print(3 * large_output::mib, 'f');
  TALLY_FAIL("three mebibytes");
}

TALLY_CASE(passes_with_3_mib) { print(3 * large_output::mib, 'p'); }

TALLY_CASE(prints_past_the_bound) { print(13 * large_output::mib, 'b'); }

TALLY_CASE(quiet) {}

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 4> table{
      &fails_with_3_mib_case, &passes_with_3_mib_case, &prints_past_the_bound_case,
      &quiet_case};
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
