// Reading the runner's environment variables into a snapshot.
#include "cli/environment.hpp"

#include <array>
#include <cstdlib>

namespace tally::detail {

environment environment::from_process() {
  // Every variable the runner consults, so that nothing reads the live environment later.
  static constexpr std::array names{
      "TALLY_TEST_THREADS",   "TALLY_NOCAPTURE",          "TALLY_UNSTABLE",
      "TALLY_SHUFFLE",        "TALLY_SHUFFLE_SEED",       "TALLY_TIME_UNIT",
      "TALLY_TIME_INTEGRATION", "TALLY_TIME_DOC",         "TALLY_TIME_UNKNOWN",
      "TALLY_FIXED_ELAPSED_MS", "TALLY_NOTICE_AFTER_SECS", "NO_COLOR",
      "CLICOLOR_FORCE",       "TERM",                     "TEST_TOTAL_SHARDS",
      "TEST_SHARD_INDEX",     "TEST_SHARD_STATUS_FILE",   "XML_OUTPUT_FILE",
      "TESTBRIDGE_TEST_ONLY", "TEST_PREMATURE_EXIT_FILE", "TALLY_CASE_TIMEOUT",
      "TALLY_SEED",           "TALLY_WORKER",             "TALLY_WORKER_START",
      "TALLY_FAIL_WORKER_START",
  };
  // The values are copied into strings because a later setenv may change what getenv pointed to. A
  // variable missing from `names` looks unset to get() even when the process has it, so a new one
  // must be added there too.
  std::map<std::string, std::string, std::less<>> values;
  for (const char* name : names) {
    if (const char* value = std::getenv(name); value != nullptr) values.emplace(name, value);
  }
  return environment(std::move(values));
}

// The view points into this snapshot, so it must not outlive the environment object. The
// transparent comparison of the map finds `name` without building a string.
std::optional<std::string_view> environment::get(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return std::string_view(found->second);
}

// Only the exact text "0" turns a set variable off: "00", "false" and an empty value all give
// true.
bool environment::flag(std::string_view name) const {
  const auto value = get(name);
  return value.has_value() && *value != "0";
}

}  // namespace tally::detail
