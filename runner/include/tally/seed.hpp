// The run's seed: one number per run for a case's random data, the same in every case and
// every worker process of the run, so that a failure seen once can be repeated.
#pragma once

#include <cstdint>

namespace tally {

// The run's seed: TALLY_SEED when set, else the shuffle seed when the run shuffles, else a
// number chosen at random once per run. A case that calls it and then fails has the seed
// named in its failure output, with the TALLY_SEED setting that repeats the run's choice.
// Thread-safe. Before the run has begun (during static initialisation) it returns 0.
[[nodiscard]] std::uint64_t seed() noexcept;

}  // namespace tally
