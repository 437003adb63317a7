// Registry scan: list H/nestwick, read each perch's info.json (bounded), compare its
// session_id. Broken registrations are reported and skipped, never fatal.
#include "kiv/perch.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kiv/file_read.hpp"

namespace kiv {

// Looks up which registered perch belongs to a session id. The scan runs in two passes: it first
// collects directory names and sorts them, then opens the info files in that order and stops at
// the first match. Two perches claiming one session therefore resolve the same way on every run,
// whatever order the file system lists them in. Problems are gathered only from the perches read
// before the match.
perch_scan find_perch(const std::filesystem::path& home, std::string_view session_id) {
  perch_scan scan;
  const std::filesystem::path registry = home / perch_registry_dir;

  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(registry, ec);
  if (ec) return scan;  // no registry: nobody registered
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = display_path(it->path().filename());
    // Dot entries are left out, so a hidden directory is not taken for a perch.
    if (name.empty() || name.front() == '.') continue;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::filesystem::path dir = registry / name;
    const std::filesystem::path info_path = dir / perch_info_file;
    auto text = read_file_capped(info_path, max_perch_info_bytes);
    if (!text) {
      // A perch directory still being set up has no info.json yet; that is not a problem.
      if (text.error().code != read_errc::not_found) {
        scan.problems.push_back({info_path, text.error().message()});
      }
      continue;
    }
    nlohmann::json info;
    try {
      info = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
      scan.problems.push_back({info_path, std::string("not valid JSON: ") + e.what()});
      continue;
    }
    if (!info.is_object()) {
      scan.problems.push_back({info_path, std::string("not a JSON object but ") + info.type_name()});
      continue;
    }
    const auto sid = info.find("session_id");
    // The string test must come before get_ref, which throws on another type, and this line is
    // outside the try block.
    if (sid == info.end() || !sid->is_string() ||
        sid->get_ref<const std::string&>() != session_id) {
      continue;
    }
    perch found{name, dir, {}};
    // The mode is optional: when absent or not a string, the match still counts and mode keeps its
    // initial value.
    if (const auto mode = info.find("mode"); mode != info.end() && mode->is_string()) {
      found.mode = mode->get<std::string>();
    }
    scan.match = std::move(found);
    break;
  }
  return scan;
}

// For a live id of "wren" this gives the sibling directory "wren-psyche". The path is only built,
// not checked for existence.
std::filesystem::path companion_perch_dir(const std::filesystem::path& home, const perch& live) {
  return home / perch_registry_dir / (live.id + "-psyche");
}

}  // namespace kiv
