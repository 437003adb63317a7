// Where the suite looks for the reference block, and which copy it takes: the first place
// holding valid UTF-8, so that an unreadable or broken copy in the current folder does not
// hide the one in the source tree or beside an installed suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "version_changelog/file_io.hpp"
#include "version_changelog/reference_copy.hpp"
#include "version_changelog/sandbox.hpp"

namespace version_changelog {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view relative = "tests/fixtures/version_changelog_block_reference.txt";

TEST(ReferencePlaces, TheCurrentFolderThenTheSourceTreeThenBesideTheInstalledProgram) {
  const auto places = reference_places(relative);
  ASSERT_EQ(places.size(), 3U);
  EXPECT_EQ(places[0].path, fs::path(relative));
  EXPECT_EQ(places[0].shown, relative);
  EXPECT_EQ(places[1].path, fs::path(PROJECT_SOURCE_DIR) / relative);
  EXPECT_EQ(places[1].shown, places[1].path.native());
  // This test program stands in build/bin, as the suite does: bin/../share/version_changelog.
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(places[2].path,
            (bin.parent_path() / "share/version_changelog/version_changelog_block_reference.txt"));
}

TEST(FindReference, TheFirstPlaceWithUtf8TextWins) {
  const Sandbox dir = Sandbox::create().value();
  const fs::path missing = dir.path() / "missing.txt";
  const fs::path not_utf8 = dir.path() / "not-utf8.txt";
  const fs::path good = dir.path() / "good.txt";
  const fs::path other = dir.path() / "other.txt";
  ASSERT_TRUE(write_file(not_utf8, "block \xFF").has_value());
  ASSERT_TRUE(write_file(good, "  <qrn-version-changelog>\n").has_value());
  ASSERT_TRUE(write_file(other, "other").has_value());
  const auto place = [](const fs::path& path) { return reference_place{path, "shown " + path.filename().string()}; };

  const struct {
    const char* label;
    std::vector<reference_place> places;
    std::optional<std::string> shown;
    std::optional<std::string> text;
  } rows[] = {
      {"nothing anywhere", {place(missing), place(dir.path() / "also-missing")}, std::nullopt, std::nullopt},
      {"missing, then found", {place(missing), place(good), place(other)}, "shown good.txt",
       "  <qrn-version-changelog>\n"},
      {"not UTF-8 counts as missing", {place(not_utf8), place(other)}, "shown other.txt", "other"},
      {"only not UTF-8", {place(not_utf8)}, std::nullopt, std::nullopt},
      {"a folder is no copy", {place(dir.path()), place(good)}, "shown good.txt",
       "  <qrn-version-changelog>\n"},
      {"the first of two", {place(other), place(good)}, "shown other.txt", "other"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto found = find_reference(row.places);
    ASSERT_EQ(found.has_value(), row.shown.has_value());
    if (!found) continue;
    EXPECT_EQ(found->shown, *row.shown);
    EXPECT_EQ(found->text, *row.text);
  }
}

}  // namespace
}  // namespace version_changelog
