// Read-back of the spool database the tool keeps in a perch (H/nestwick/ID/spool.db): the
// newest version-change body and the number of version-change rows. Both only read, never
// bring a database into being, and turn every absence or error into nothing or 0; the
// calling case decides what that means.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace version_changelog {

// home / "nestwick" / kiv_id / "spool.db".
[[nodiscard]] std::filesystem::path spool_path(const std::filesystem::path& home,
                                               std::string_view kiv_id);

// The body of the version-change row with the largest id, when it is TEXT holding valid
// UTF-8; nothing otherwise, and nothing on any error. Opens and closes its own connection.
[[nodiscard]] std::optional<std::string> last_version_change_body(
    const std::filesystem::path& home, std::string_view kiv_id);

// The number of version-change rows, or 0 on any error. Opens and closes its own connection.
[[nodiscard]] std::int64_t count_version_change_rows(const std::filesystem::path& home,
                                                     std::string_view kiv_id);

}  // namespace version_changelog
