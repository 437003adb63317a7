// Fuzzes the changelog parser and the step count: any text parses, the count of a real
// update is at least 1 and at most the number of headings, and dates stay plain text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv/changelog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kiv::changelog log = kiv::parse_changelog(text);
  for (const auto& entry : log.entries) {
    if (entry.date.find_first_of("{}<>\n\r") != std::string_view::npos) std::abort();
  }
  // Span the update from the oldest to the newest listed release, and a fixed one.
  static const kiv::semver zero = *kiv::parse_semver("0.0.0");
  static const kiv::semver high = *kiv::parse_semver("999999.0.0");
  const unsigned all = kiv::count_steps(log, zero, high);
  if (all < 1 || (all > log.entries.size() && !log.entries.empty()) ||
      (log.entries.empty() && all != 1)) {
    std::abort();
  }
  if (!log.entries.empty()) {
    (void)kiv::count_steps(log, log.entries.back().version, log.entries.front().version);
    (void)kiv::date_of(log, log.entries.front().version);
  }
  return 0;
}
