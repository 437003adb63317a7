// The standard changelog the cases put into the plugin root: six version sections from 1.10.10
// down to 1.10.5, newest first, so that a transition from 1.10.5 spans five releases.
#pragma once

#include <filesystem>
#include <source_location>
#include <string_view>

namespace version_changelog {

// The 312 bytes of the standard CHANGELOG.md.
extern const std::string_view standard_changelog;

// Writes plugin_root / "CHANGELOG.md" with the standard text, replacing any earlier file.
// Errors end the case at `where`.
void write_changelog(const std::filesystem::path& plugin_root,
                     std::source_location where = std::source_location::current());

}  // namespace version_changelog
