// Which cases a run covers and in which order: name filters, skip filters, the ignored mode,
// build-farm sharding and the seeded shuffle. Everything here is deterministic: the same
// table, settings and seed give the same cases in the same order on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/environment.hpp"
#include "cli/options.hpp"
#include "model/run_plan.hpp"
#include "platform/expected.hpp"
#include "tally/case.hpp"

namespace tally::detail {

struct selection {
  std::vector<selected_case> cases;  // in table order
  std::size_t filtered_out = 0;      // cases of the table left out by the settings
};

// Applies the name filters (substring, or whole name with `exact`; any one suffices; none
// keeps every case), the skip filters, --exclude-should-panic and the ignored mode.
selection select_cases(case_table table, const options& settings);

// One slice of a suite that a build farm spreads over several processes.
struct shard_spec {
  std::size_t total;
  std::size_t index;
};

// TEST_TOTAL_SHARDS and TEST_SHARD_INDEX: both unset means no sharding; both set must be
// numbers with index < total; anything else is an error naming the variables.
expected<std::optional<shard_spec>, std::string> read_shard(const environment& env);

// Keeps the cases of one shard: the selected cases sorted by name, dealt round-robin, so that
// every case lands in exactly one shard. The dropped cases count as filtered out.
void keep_shard(selection& selected, const shard_spec& shard);

// Reorders `cases` by a Fisher-Yates shuffle driven by splitmix64 from `seed`.
void shuffle_cases(std::vector<selected_case>& cases, std::uint64_t seed);

// A seed for --shuffle without --shuffle-seed: drawn from the clock.
std::uint64_t fresh_seed();

}  // namespace tally::detail
