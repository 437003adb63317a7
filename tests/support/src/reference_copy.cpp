// The places of the reference copy, and the first one that holds it. The source tree and the
// install layout come from the build (VERSION_CHANGELOG_SOURCE_DIR, the relative path from the
// installed program's folder to the installed data, VERSION_CHANGELOG_DATA_FROM_BIN).
#include "version_changelog/reference_copy.hpp"

#include <system_error>

#include "version_changelog/file_io.hpp"
#include "version_changelog/text.hpp"

namespace version_changelog {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

void add(std::vector<reference_place>& places, fs::path path) {
  for (const auto& place : places) {
    if (place.path == path) return;
  }
  std::string shown = path.native();
  places.push_back({std::move(path), std::move(shown)});
}

}  // namespace

std::vector<reference_place> reference_places(std::string_view relative) {
  std::vector<reference_place> places{{fs::path(relative), std::string(relative)}};
#ifdef VERSION_CHANGELOG_SOURCE_DIR
  add(places, (fs::path(VERSION_CHANGELOG_SOURCE_DIR) / relative).lexically_normal());
#endif
#ifdef VERSION_CHANGELOG_DATA_FROM_BIN
  if (const auto self = running_executable()) {
    const fs::path beside = self->parent_path() / VERSION_CHANGELOG_DATA_FROM_BIN /
                            fs::path(relative).filename();
    add(places, beside.lexically_normal());
  }
#endif
  return places;
}

std::optional<reference_copy> find_reference(std::span<const reference_place> places) {
  for (const auto& place : places) {
    auto text = read_file(place.path);
    if (text && is_valid_utf8(*text)) return reference_copy{place.shown, std::move(*text)};
  }
  return std::nullopt;
}

}  // namespace version_changelog
