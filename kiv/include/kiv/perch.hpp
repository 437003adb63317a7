// The perch registry: H/nestwick/<id>/ is the perch of agent <id>, registered by its
// info.json. kiv finds the perch of a session by scanning the registry, so a value from
// the payload is only ever compared, never joined into a path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/io_error.hpp"

namespace kiv {

inline constexpr std::string_view perch_registry_dir = "nestwick";
inline constexpr std::string_view perch_info_file = "info.json";
inline constexpr std::size_t max_perch_info_bytes = 64 * 1024;

struct perch {
  std::string id;              // the directory name
  std::filesystem::path dir;   // H/nestwick/<id>
  std::string mode;            // info.json "mode", empty when absent
};

// A perch whose registration could not be used; the scan skips it and goes on.
struct perch_error {
  std::filesystem::path info_path;
  std::string what;

  [[nodiscard]] std::string message() const {
    return "skipping perch registration " + display_path(info_path) + ": " + what;
  }
};

struct perch_scan {
  std::optional<perch> match;
  std::vector<perch_error> problems;  // broken registrations met before the match
};

// Finds the perch whose info.json has "session_id" equal to `session_id`. Perches are
// visited in byte order of their names, so the first match is deterministic; a missing
// registry yields no match and no problem. Never throws for file-system errors.
perch_scan find_perch(const std::filesystem::path& home, std::string_view session_id);

// The companion perch of a live perch: H/nestwick/<id>-psyche.
std::filesystem::path companion_perch_dir(const std::filesystem::path& home, const perch& live);

}  // namespace kiv
