// Case selection, sharding and shuffling.
#include "cases/select.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

namespace tally::detail {
namespace {

bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

// An empty `filters` gives false. That suits the skip list, where no entry means nothing is
// skipped, but select_cases has to test for an empty filter list itself.
bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& filter) { return matches(name, filter, exact); });
}

// splitmix64: tiny, fully specified, and equidistributed enough for ordering cases.
class splitmix64 {
 public:
  explicit splitmix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state moves on by a fixed step, wrapping modulo 2^64, and only the copy in `z` is mixed.
    // The constants are part of what a seed means: change one and a recorded seed no longer gives
    // back its order.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound), bound > 0, by rejecting the short last stretch of the range.
  std::uint64_t below(std::uint64_t bound) {
    // `limit` is a multiple of `bound`, so below it each remainder comes up equally often. For
    // bound 10, UINT64_MAX % 10 is 5, so the last six values of the range are drawn again.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t value = next();
    while (value >= limit) value = next();
    return value % bound;
  }

 private:
  std::uint64_t state_;
};

}  // namespace

selection select_cases(case_table table, const options& settings) {
  selection result;
  result.cases.reserve(table.size());
  for (const CaseDescriptor* descriptor : table) {
    const std::string_view name = descriptor->name;
    // Without the test for emptiness a run with no filters would lose the whole table. A case that
    // matches both a filter and a skip is left out.
    if (!settings.filters.empty() && !matches_any(name, settings.filters, settings.exact)) continue;
    if (matches_any(name, settings.skip, settings.exact)) continue;
    if (settings.exclude_should_fail &&
        descriptor->should_fail.kind != expected_failure_kind::none) {
      continue;
    }
    // In the default mode an ignored case stays in the selection with this flag set; `only` and
    // `include` clear it on the copy, never on the shared descriptor.
    bool ignored = descriptor->ignored;
    if (settings.ignored == ignored_mode::only) {
      if (!ignored) continue;
      ignored = false;
    } else if (settings.ignored == ignored_mode::include) {
      ignored = false;
    }
    result.cases.push_back({descriptor, ignored});
  }
  // Ignored cases that were kept with their flag set do not count as filtered out.
  result.filtered_out = table.size() - result.cases.size();
  return result;
}

expected<std::optional<shard_spec>, std::string> read_shard(const environment& env) {
  const auto total = env.get("TEST_TOTAL_SHARDS");
  const auto index = env.get("TEST_SHARD_INDEX");
  if (!total && !index) return std::nullopt;
  if (!total || !index) {
    return unexpected(fmt::format(
        "sharding needs both TEST_TOTAL_SHARDS and TEST_SHARD_INDEX, but only {} is set",
        total ? "TEST_TOTAL_SHARDS" : "TEST_SHARD_INDEX"));
  }
  const auto parsed_total = parse_unsigned(*total, SIZE_MAX);
  if (!parsed_total || *parsed_total == 0) {
    return unexpected(
        fmt::format("TEST_TOTAL_SHARDS is `{}`, should be a positive integer.", *total));
  }
  const auto parsed_index = parse_unsigned(*index, SIZE_MAX);
  // The index counts from 0: with a total of 4, the values 0 to 3 pass and 4 is refused.
  if (!parsed_index || *parsed_index >= *parsed_total) {
    return unexpected(fmt::format(
        "TEST_SHARD_INDEX is `{}`, should be a number below TEST_TOTAL_SHARDS ({}).", *index,
        *parsed_total));
  }
  return shard_spec{static_cast<std::size_t>(*parsed_total),
                    static_cast<std::size_t>(*parsed_index)};
}

void keep_shard(selection& selected, const shard_spec& shard) {
  // The table is meant to be sorted, but the slice must not depend on it.
  std::vector<selected_case> by_name = selected.cases;
  std::stable_sort(by_name.begin(), by_name.end(), [](const auto& a, const auto& b) {
    return a.descriptor->name < b.descriptor->name;
  });
  // With 7 cases, a total of 3 and index 1, sorted positions 1 and 4 are kept. Marking them by
  // descriptor lets the erase below leave the selection in its own order.
  std::unordered_set<const CaseDescriptor*> mine;
  for (std::size_t i = shard.index; i < by_name.size(); i += shard.total) {
    mine.insert(by_name[i].descriptor);
  }
  const auto before = selected.cases.size();
  std::erase_if(selected.cases,
                [&](const selected_case& c) { return !mine.contains(c.descriptor); });
  // Added to the count, since select_cases has already put its own there.
  selected.filtered_out += before - selected.cases.size();
}

void shuffle_cases(std::vector<selected_case>& cases, std::uint64_t seed) {
  splitmix64 random(seed);
  // Position i - 1 is settled in each round by a draw from 0 to i - 1, so a case may stay where it
  // is. The result depends on the incoming order as well as on the seed.
  for (std::size_t i = cases.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(random.below(i));
    std::swap(cases[i - 1], cases[j]);
  }
}

std::uint64_t fresh_seed() {
  return static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
}

}  // namespace tally::detail
