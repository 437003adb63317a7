// The version-change block as the fault tool renders it, and the changelog arithmetic behind
// it. Shared by the fault tool, which queues the block, and by the fault table, which expects
// the suite to quote that same block back in its failure texts.
// Every deviation a fault needs is a field of `block_options`; the defaults render a block
// that holds every element the suite requires.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace faults {

// The two changelogs the suite writes into a plugin root, kept here byte for byte so that the
// fault table can render the blocks it expects and the benchmark's floor can write the same
// fixture: the standard one (312 bytes, 1.10.10 down to 1.10.5) and the floor case's (59 bytes).
inline constexpr std::string_view standard_changelog =
    "# Changelog\n\n## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n"
    "\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n"
    "\n## [1.10.8] - 2026-05-14\n\n- Entry for 1.10.8.\n"
    "\n## [1.10.7] - 2026-05-13\n\n- Entry for 1.10.7.\n"
    "\n## [1.10.6] - 2026-05-12\n\n- Entry for 1.10.6.\n"
    "\n## [1.10.5] - 2026-05-11\n\n- Entry for 1.10.5.\n";
inline constexpr std::string_view floor_changelog =
    "# Changelog\n\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n";
static_assert(standard_changelog.size() == 312 && floor_changelog.size() == 59);


// A version as dotted decimal numbers ("1.10.10"), ordered number by number.
struct dotted_version {
  std::vector<std::uint64_t> parts;
  friend auto operator<=>(const dotted_version&, const dotted_version&) = default;
};

// Parses "N(.N)*" with every N a run of ASCII digits that fits in 64 bits; nothing else.
std::optional<dotted_version> parse_dotted(std::string_view text);

struct changelog_entry {
  std::string version;
  std::string date;
};

// The entries of a changelog: every line "## [VERSION] - DATE", in file order.
std::vector<changelog_entry> parse_changelog(std::string_view text);

// Which entries count as steps of a transition from `old` to `new`.
enum class step_bounds : std::uint8_t {
  above_old,  // old < v <= new: the correct count
  from_old,   // old <= v <= new: an off-by-one that also counts the old release
};

// The number of entries whose dotted version lies within the bounds; entries whose version
// does not parse are skipped. No floor is applied here.
std::uint64_t count_steps(const std::vector<changelog_entry>& entries, const dotted_version& old_v,
                          const dotted_version& new_v, step_bounds bounds);

// The date of `version` in the changelog, or "unknown".
std::string date_of(const std::vector<changelog_entry>& entries, std::string_view version);

// The parts of the block that the suite looks for, one flag each.
enum class block_element : std::uint8_t {
  opening_tag,
  closing_tag,
  old_version,
  new_version,
  step_count,
  changelog_path,
  choice_full,
  choice_highlights,
  choice_skip,
  reading_instruction,
  bts_heading,
  bts_wording,
};

struct block_options {
  std::vector<block_element> omitted{};
  bool unquoted_choices = false;
  bool floor_steps = true;             // render max(steps, 1)
  bool floored_and_raw = false;        // render the floored element and, when it differs, the raw one
  std::string step_suffix{};           // appended to the rendered step count ("0" turns 1 into 10)
  std::string old_prefix{};            // prepended to the old version inside <old> ("1" gives 11.10.9)
  bool expand_plugin_root = false;     // write the plugin root's path instead of $CLAUDE_PLUGIN_ROOT
  std::vector<std::string> unsubstituted{};  // prose tokens left as they stand, e.g. "{old_date}"
  bool init_signoff_envelope = false;  // wrap the block in the tool's init sign-off event
  std::string extra_line{};            // one more prose line, verbatim
};

struct transition {
  std::string old_version;
  std::string new_version;
  std::uint64_t raw_steps = 0;
  std::string old_date;
  std::string new_date;
  std::string plugin_root;  // used only when the options expand the variable
};

// Renders the block. The result has no trailing line break.
std::string render_block(const transition& t, const block_options& options);

}  // namespace faults
