// Perch fixtures: the registration directory H/nestwick/ID that a listening agent leaves
// behind, with an empty `ready` file and its `info.json`. The tool queues a version-change
// message only for an agent that has one, into that perch's spool.db.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "version_changelog/io_error.hpp"

namespace version_changelog {

// The registration variants; they differ only in mode, session_id and state.
enum class perch_variant { listener, live, companion };

// The info.json bytes for `kiv_id`: one compact JSON object, keys in registration order
// (kiv_id, started, pid, parent_pid, mode, session_id, state, project_history), no whitespace
// outside strings and no line break at the end. `pid` goes into both pid and parent_pid.
// An id that is not valid UTF-8 cannot be serialised and yields an error.
[[nodiscard]] std::expected<std::string, io_error> perch_info_json(std::string_view kiv_id,
                                                                   std::uint32_t pid,
                                                                   perch_variant variant);

// Creates H/nestwick/ID (and missing parents), writes an empty `ready` and `info.json` with
// the suite's own process id. Rewrites both when they exist and leaves other files alone.
[[nodiscard]] std::expected<void, io_error> write_perch(const std::filesystem::path& home,
                                                        std::string_view kiv_id,
                                                        perch_variant variant);

// The listener perch for `kiv_id`. Any error ends the case at `where`.
void make_perch(const std::filesystem::path& home, std::string_view kiv_id,
                std::source_location where = std::source_location::current());

// The live perch for `kiv_id`, complete on disk, then its companion perch "<kiv_id>-psyche".
// Any error ends the case at `where`.
void make_live_perch(const std::filesystem::path& home, std::string_view kiv_id,
                     std::source_location where = std::source_location::current());

}  // namespace version_changelog
