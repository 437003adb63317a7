// The standard changelog text and its writer.
#include "version_changelog/changelog.hpp"

#include "tally/check.hpp"
#include "version_changelog/file_io.hpp"

namespace version_changelog {

// Supplies a fixed changelog of six releases, newest first, and writes it into a plugin root. The
// order holds only by numeric comparison: as plain text, 1.10.10 would sort before 1.10.9.
const std::string_view standard_changelog =
    "# Changelog\n"
    "\n"
    "## [1.10.10] - 2026-05-16\n"
    "\n"
    "- Multi-step test entry for 1.10.10.\n"
    "\n"
    "## [1.10.9] - 2026-05-15\n"
    "\n"
    "- Entry for 1.10.9.\n"
    "\n"
    "## [1.10.8] - 2026-05-14\n"
    "\n"
    "- Entry for 1.10.8.\n"
    "\n"
    "## [1.10.7] - 2026-05-13\n"
    "\n"
    "- Entry for 1.10.7.\n"
    "\n"
    "## [1.10.6] - 2026-05-12\n"
    "\n"
    "- Entry for 1.10.6.\n"
    "\n"
    "## [1.10.5] - 2026-05-11\n"
    "\n"
    "- Entry for 1.10.5.\n";

void write_changelog(const std::filesystem::path& plugin_root, std::source_location where) {
  // An existing CHANGELOG.md is truncated and replaced, but plugin_root must already exist because
  // write_file creates no folders.
  tally::unwrap(write_file(plugin_root / "CHANGELOG.md", standard_changelog), where);
}

}  // namespace version_changelog
