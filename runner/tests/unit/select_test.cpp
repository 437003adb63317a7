// Selection, sharding and shuffling over a small table of cases.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cases/select.hpp"

namespace {

// Checks which cases a run picks, how shards divide them and how a seed orders them. Small tables
// of descriptors go through select_cases; the shard test hands each result to keep_shard, which
// trims that same object, while the shuffle tests permute a plain list in place. Selected cases
// point at descriptors instead of owning them, so a table must outlive the lists made from it. The
// shard variables come from an in-memory environment, which keeps the process's own variables out
// of the results.
tally::detail::environment env_of(std::map<std::string, std::string, std::less<>> values) {
  return tally::detail::environment(std::move(values));
}

using tally::CaseDescriptor;
using tally::detail::options;
using tally::detail::selected_case;

tally::case_result pass() { return tally::case_result::success(); }

constexpr CaseDescriptor make(std::string_view name, bool ignored = false,
                              tally::expected_failure_kind fails =
                                  tally::expected_failure_kind::none) {
  return CaseDescriptor{.name = name, .ignored = ignored, .should_fail = {fails}, .entry = &pass};
}

constexpr CaseDescriptor alpha = make("alpha");
constexpr CaseDescriptor alpha_two = make("alpha_two");
constexpr CaseDescriptor beta = make("beta", true);
constexpr CaseDescriptor gamma_case = make("gamma", false, tally::expected_failure_kind::any);
constexpr std::array<const CaseDescriptor*, 4> table{&alpha, &alpha_two, &beta, &gamma_case};

// Keeps the order of the list and ends each name with a space, so the expected strings below end
// with one too and an empty selection gives "". The "(i)" marks a case that was selected but stays
// ignored.
std::string names_of(const std::vector<selected_case>& cases) {
  std::string out;
  for (const auto& c : cases) {
    out += c.descriptor->name;
    if (c.ignored) out += "(i)";
    out += ' ';
  }
  return out;
}

TEST(Select, FiltersSkipsAndIgnoredModes) {
  using tally::detail::ignored_mode;
  struct row {
    std::vector<std::string> filters;
    bool exact;
    std::vector<std::string> skip;
    ignored_mode ignored;
    bool exclude_should_fail;
    std::string expected;
    // Table cases absent from the selection; in each row this and the names in expected add up to
    // 4. A case listed with "(i)" counts as selected, not as filtered out.
    std::size_t filtered_out;
  };
  // Without exact a filter matches part of a name, so "alpha" also takes alpha_two. Exact applies
  // to skips as well: "two" then removes nothing. In the last row "a" matches all four, the skip
  // drops alpha and alpha_two, and ignored_mode::only drops gamma, which leaves beta and 3
  // filtered out.
  const row rows[] = {
      {{}, false, {}, ignored_mode::skip, false, "alpha alpha_two beta(i) gamma ", 0},
      {{"alpha"}, false, {}, ignored_mode::skip, false, "alpha alpha_two ", 2},
      {{"alpha"}, true, {}, ignored_mode::skip, false, "alpha ", 3},
      {{"alp", "gam"}, false, {}, ignored_mode::skip, false, "alpha alpha_two gamma ", 1},
      {{"alp"}, true, {}, ignored_mode::skip, false, "", 4},
      {{}, false, {"two"}, ignored_mode::skip, false, "alpha beta(i) gamma ", 1},
      {{}, true, {"two"}, ignored_mode::skip, false, "alpha alpha_two beta(i) gamma ", 0},
      {{}, true, {"alpha_two", "beta"}, ignored_mode::skip, false, "alpha gamma ", 2},
      {{}, false, {}, ignored_mode::only, false, "beta ", 3},
      {{}, false, {}, ignored_mode::include, false, "alpha alpha_two beta gamma ", 0},
      {{}, false, {}, ignored_mode::skip, true, "alpha alpha_two beta(i) ", 1},
      {{"a"}, false, {"alpha"}, ignored_mode::only, false, "beta ", 3},
  };
  for (const row& r : rows) {
    options settings;
    settings.filters = r.filters;
    settings.exact = r.exact;
    settings.skip = r.skip;
    settings.ignored = r.ignored;
    settings.exclude_should_fail = r.exclude_should_fail;
    const auto selected = tally::detail::select_cases(table, settings);
    EXPECT_EQ(names_of(selected.cases), r.expected) << "row expecting " << r.expected;
    EXPECT_EQ(selected.filtered_out, r.filtered_out) << "row expecting " << r.expected;
  }
}

TEST(Select, EmptyTable) {
  const auto selected = tally::detail::select_cases({}, options{});
  EXPECT_TRUE(selected.cases.empty());
  EXPECT_EQ(selected.filtered_out, 0u);
}

// 23 cases named c00..c22 listed out of name order, to show the slice does not depend on it.
struct many_cases {
  std::vector<std::string> names;
  std::vector<CaseDescriptor> descriptors;
  std::vector<const CaseDescriptor*> table;
  explicit many_cases(std::size_t n) {
    // Steps of 7 give distinct names only while n is not a multiple of 7, and the two digits hold
    // up to n = 100. For n = 23 the list starts c00, c07, c14, c21, c05; adding 100 and cutting
    // the first digit turns 7 into "07".
    for (std::size_t i = 0; i < n; ++i) names.push_back("c" + std::to_string(100 + (i * 7) % n).substr(1));
    // Starts only once names is complete: the descriptors view its strings, and a growing vector
    // would move them. The table of pointers is filled last for the same reason.
    for (const auto& name : names) descriptors.push_back(make(name));
    for (const auto& d : descriptors) table.push_back(&d);
  }
};

TEST(Shard, EveryCaseRunsInExactlyOneShard) {
  for (std::size_t count : {0u, 1u, 5u, 23u}) {
    many_cases cases(count);
    for (std::size_t total : {1u, 2u, 3u, 7u, 30u}) {
      // A multiset keeps repeats, so a case run by two shards makes its size exceed count; the set
      // built from it below shows that no case is missing.
      std::multiset<std::string_view> seen;
      std::size_t filtered = 0;
      for (std::size_t index = 0; index < total; ++index) {
        // Selected afresh for each index because keep_shard changes its argument.
        auto selected = tally::detail::select_cases(cases.table, options{});
        tally::detail::keep_shard(selected, {total, index});
        for (const auto& c : selected.cases) seen.insert(c.descriptor->name);
        filtered += selected.filtered_out;
        // Shards differ in size by at most one.
        EXPECT_LE(selected.cases.size(), (count + total - 1) / total);
        // For 23 cases in 7 shards the bounds are 4 and 3; in 30 shards they are 1 and 0, so empty
        // shards are allowed.
        EXPECT_GE(selected.cases.size(), count / total);
      }
      EXPECT_EQ(seen.size(), count) << count << " cases, " << total << " shards";
      EXPECT_EQ(std::set<std::string_view>(seen.begin(), seen.end()).size(), count);
      // Cases left to other shards count as filtered out. Each case is dropped by all shards but
      // one: 23 cases in 3 shards give 46.
      EXPECT_EQ(filtered, count * (total - 1));
    }
  }
}

TEST(Shard, VariablesAreCheckedTogether) {
  using tally::detail::environment;
  using tally::detail::read_shard;
  // The outer result tells whether the variables are valid, the inner one whether sharding was
  // asked for. With neither variable set, the outcome is valid but empty.
  EXPECT_FALSE(read_shard(environment{})->has_value());
  const auto ok = read_shard(env_of({{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "2"}}));
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  EXPECT_EQ((*ok)->total, 3u);
  EXPECT_EQ((*ok)->index, 2u);
  // Each of these is an error, not an unsharded run: one variable without the other, a total of
  // zero, text that is no number, and an index that is negative or not below the total.
  for (const auto& env : {env_of({{"TEST_TOTAL_SHARDS", "3"}}),
                          env_of({{"TEST_SHARD_INDEX", "0"}}),
                          env_of({{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}}),
                          env_of({{"TEST_TOTAL_SHARDS", "x"}, {"TEST_SHARD_INDEX", "0"}}),
                          env_of({{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "2"}}),
                          env_of({{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "-1"}})}) {
    EXPECT_FALSE(read_shard(env).has_value());
  }
}

std::vector<std::string_view> shuffled(std::size_t count, std::uint64_t seed) {
  // Static, because the returned views point into its names and must outlive the call. It also
  // limits count to 40.
  static many_cases cases(40);
  std::vector<selected_case> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back({cases.table[i], false});
  tally::detail::shuffle_cases(list, seed);
  std::vector<std::string_view> names;
  for (const auto& c : list) names.push_back(c.descriptor->name);
  return names;
}

TEST(Shuffle, SameSeedSameOrderEverywhere) {
  // The order for a seed is part of the contract (a seed printed on one machine must give the
  // same order on another), so it is pinned here, not only compared within one process.
  EXPECT_EQ(shuffled(6, 7), (std::vector<std::string_view>{"c07", "c35", "c00", "c14", "c28", "c21"}));
  EXPECT_EQ(shuffled(40, 12345), shuffled(40, 12345));
  EXPECT_NE(shuffled(40, 1), shuffled(40, 2));
  EXPECT_TRUE(shuffled(0, 5).empty());
  EXPECT_EQ(shuffled(1, 5).size(), 1u);
}

TEST(Shuffle, IsAPermutationAndReachesEveryPosition) {
  // Over many seeds each of 5 cases lands in each position: no case is stuck in place.
  std::array<std::array<int, 5>, 5> where{};
  const auto base = shuffled(5, 0);
  for (std::uint64_t seed = 0; seed < 500; ++seed) {
    auto order = shuffled(5, seed);
    auto sorted = order;
    std::sort(sorted.begin(), sorted.end());
    auto expected = base;
    std::sort(expected.begin(), expected.end());
    // Must hold before the lookup below: it ensures that std::find meets each name, so id stays
    // within 0 to 4.
    ASSERT_EQ(sorted, expected) << seed;
    for (std::size_t pos = 0; pos < 5; ++pos) {
      const auto id = std::find(expected.begin(), expected.end(), order[pos]) - expected.begin();
      ++where[static_cast<std::size_t>(id)][pos];
    }
  }
  for (const auto& row : where) {
    // 500 seeds over 5 positions give the 100. The seeds are fixed, so the counts are the same on
    // each run.
    for (int hits : row) EXPECT_GT(hits, 50);  // 100 expected per cell
  }
}

}  // namespace
