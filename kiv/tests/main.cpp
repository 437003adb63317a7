// kiv_tests: merges the case tables of kiv's test files into one table sorted by name and
// hands it to the runner.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <tally/tally.hpp>

namespace kiv_tests {
// Gathers pointers to the case descriptors of all the tables, puts them in order and stops before
// running anything if two cases share a name. A new table has to be added twice, to these
// declarations and to the list in main; one that is only declared is not run. Sorting must come
// before the search for twins.
extern const tally::case_table atomic_file_tests;
extern const tally::case_table cli_tests;
extern const tally::case_table changelog_tests;
extern const tally::case_table hook_idle_tests;
extern const tally::case_table payload_tests;
extern const tally::case_table perch_tests;
extern const tally::case_table semver_tests;
extern const tally::case_table sentinel_tests;
extern const tally::case_table spool_tests;
extern const tally::case_table version_changelog_tests;
extern const tally::case_table version_remind_tests;
}  // namespace kiv_tests

int main(int argc, char** argv) {
  std::vector<const tally::CaseDescriptor*> all;
  for (const auto& table :
       {kiv_tests::atomic_file_tests, kiv_tests::changelog_tests, kiv_tests::cli_tests, kiv_tests::hook_idle_tests,
        kiv_tests::payload_tests, kiv_tests::perch_tests, kiv_tests::semver_tests,
        kiv_tests::sentinel_tests, kiv_tests::spool_tests, kiv_tests::version_changelog_tests,
        kiv_tests::version_remind_tests}) {
    all.insert(all.end(), table.begin(), table.end());
  }
  std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->name < b->name; });
  // adjacent_find compares neighbours only, so it relies on the sort: a, b, a shows no twin until
  // it becomes a, a, b.
  const auto twin = std::adjacent_find(all.begin(), all.end(),
                                       [](auto* a, auto* b) { return a->name == b->name; });
  if (twin != all.end()) {
    // The name is printed with an explicit length, so it need not end in a null character.
    std::fprintf(stderr, "kiv_tests: case name used twice: %.*s\n",
                 static_cast<int>((*twin)->name.size()), (*twin)->name.data());
    return 2;
  }
  tally::test_main(argc, argv, all);
  return 0;
}
