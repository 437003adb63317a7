// The plugin's CHANGELOG.md as kiv reads it: one entry per "## [VERSION] - DATE" heading.
// From it kiv takes the step count of an update (how many releases it spans) and the
// release dates that the version-change block shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/semver.hpp"

namespace kiv {

inline constexpr std::string_view changelog_file_name = "CHANGELOG.md";

// A changelog larger than this is not read; the block is then built without it.
inline constexpr std::size_t max_changelog_bytes = 4 * 1024 * 1024;

struct changelog_entry {
  semver version;
  std::string date;  // the heading's date, or empty when absent or not a plain date text
};

struct changelog {
  std::vector<changelog_entry> entries;  // in file order
};

// Reads every heading line of the form "## [VERSION]" optionally followed by " - DATE".
// Line ends may be LF or CRLF. Headings whose VERSION is not a semantic version (for
// example "Unreleased") and every other line are skipped, so any text parses.
changelog parse_changelog(std::string_view text);

// The number of distinct entry versions v with old < v <= new, by version precedence
// (dotted-number order for plain releases); at least 1, since the caller only asks for a
// real update and an update spans at least one release even when the changelog lags.
unsigned count_steps(const changelog& log, const semver& old_version, const semver& new_version);

// The date of the first entry whose version equals `version`, or empty.
std::string date_of(const changelog& log, const semver& version);

}  // namespace kiv
