// A suite that passes, for the ctest registration of tally_discover_cases: one case checks
// the environment the registration passes (with a generator expression in it), one checks
// the working directory, one is ignored and must be registered as disabled.
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "tally/tally.hpp"

TALLY_CASE(runs_in_given_directory) {
  TALLY_ASSERT_EQ(std::filesystem::current_path().filename().string(),
                  std::string("programs"));
}

TALLY_CASE(sees_generated_environment) {
  const char* value = std::getenv("TALLY_PROBE_PROGRAM");
  TALLY_ASSERT_MSG(value != nullptr, "TALLY_PROBE_PROGRAM is not set");
  TALLY_ASSERT_MSG(std::string_view(value).ends_with("/tally_passing_suite"),
                   "TALLY_PROBE_PROGRAM is {}", value);
  TALLY_ASSERT(std::filesystem::exists(value));
}

TALLY_CASE(waits_for_hardware, .ignored = true, .ignore_reason = "needs a device") {
  TALLY_FAIL("an ignored case must not run under ctest");
}

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 3> table{
      &runs_in_given_directory_case, &sees_generated_environment_case, &waits_for_hardware_case};
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
