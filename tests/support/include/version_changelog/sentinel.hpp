// The last-seen sentinel: last-seen-version.json in the tool's home, which records the version
// the user last saw. Cases write it before a run and read it back afterwards.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "version_changelog/io_error.hpp"

namespace version_changelog {

// home / "last-seen-version.json".
[[nodiscard]] std::filesystem::path sentinel_path(const std::filesystem::path& home);

// The sentinel text for `version`: {"version":"<version>"}, the version inserted unescaped.
[[nodiscard]] std::string sentinel_text(std::string_view version);

// Writes sentinel_text(version), replacing any earlier sentinel. Errors end the case at `where`.
void write_sentinel(const std::filesystem::path& home, std::string_view version,
                    std::source_location where = std::source_location::current());

// Writes `text` as the sentinel, byte for byte. Errors end the case at `where`.
void write_raw_sentinel(const std::filesystem::path& home, std::string_view text,
                        std::source_location where = std::source_location::current());

// The sentinel's whole content, or nothing when it is missing, unreadable or not valid UTF-8.
// Never fails the case.
[[nodiscard]] std::optional<std::string> read_sentinel(const std::filesystem::path& home);

}  // namespace version_changelog
