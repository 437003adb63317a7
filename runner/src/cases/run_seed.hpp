// The store behind tally::seed(): the run entry sets the run's seed before any case starts;
// worker processes, forked after, hold the same value.
#pragma once

#include <cstdint>

namespace tally::detail {

// Sets the seed tally::seed() gives. Call before any case runs.
void set_run_seed(std::uint64_t seed) noexcept;

}  // namespace tally::detail
