// Second file of the two-file program (see registered_first.cpp): names that sort before,
// between and after the first file's, so the run's order comes from the names, not the files.
#include "tally/bench.hpp"
#include "tally/tally.hpp"

TALLY_CASE(adds_across_files) { TALLY_ASSERT_EQ(1 + 1, 2); }

TALLY_CASE(joins_words, .should_fail = {tally::expected_failure_kind::containing, "joined"}) {
  TALLY_FAIL("not {}", "joined");
}

TALLY_BENCH(zips_nothing) {
  bencher.iter([] { return 0; });
}
