// Finding the reference copy of the version-change block that the suite compares the tool's
// block with. The relative path comes first, as the suite has always read it from the project
// root; then the same file in the source tree the suite was built from; then the copy
// installed beside the suite (DIR/bin/version_changelog reads DIR/share/version_changelog/).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace version_changelog {

// One place the reference may be, and how a note names it.
struct reference_place {
  std::filesystem::path path;
  std::string shown;  // the relative path exactly as written; other places as absolute paths
};

struct reference_copy {
  std::string shown;  // the place it was read from, as a note names it
  std::string text;   // the whole content, valid UTF-8
};

// The places for `relative` (the reference's path relative to the project root), in order.
// A place that cannot be worked out (no source tree built in, no executable path) is left out.
[[nodiscard]] std::vector<reference_place> reference_places(std::string_view relative);

// The first place that can be read and holds valid UTF-8 text; nothing when none does (a
// place with text that is not UTF-8 counts as missing there, and the search goes on).
[[nodiscard]] std::optional<reference_copy> find_reference(std::span<const reference_place> places);

}  // namespace version_changelog
