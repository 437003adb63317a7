// Scratch directories outside the runner's frames: the name made of a case's name, and a
// call outside any case, which must fail with a reason instead of making a directory
// nobody removes.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "case/case_resources.hpp"
#include "platform/scratch_dir.hpp"
#include "tally/scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Each case name and the start of the directory's name: what a file name cannot hold, or a
// shell would misread, becomes '_'; a long name is cut.
TEST(ScratchDir, NamedAfterTheCaseMadeSafe) {
  const struct {
    std::string name;
    std::string stem;
  } rows[] = {
      {"parses_input", "tally-parses_input-"},
      {"suite::case/row 1", "tally-suite__case_row_1-"},
      {".hidden", "tally-case.hidden-"},
      {"", "tally-case-"},
      {std::string(100, 'x'), "tally-" + std::string(64, 'x') + "-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto made = tally::detail::make_scratch_dir(row.name);
    ASSERT_TRUE(made.has_value()) << made.error();
    const fs::path dir(*made);
    EXPECT_TRUE(fs::is_directory(dir));
    const std::string base = dir.filename().string();
    EXPECT_TRUE(base.starts_with(row.stem)) << base;
    EXPECT_EQ(base.size(), row.stem.size() + 6);  // mkdtemp's six characters
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    tally::detail::remove_scratch_dir(*made);
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST(ScratchDir, UnmakeableDirectoryIsAnErrorNamingIt) {
  const char* previous = std::getenv("TMPDIR");
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", "/nonexistent-tally-dir", 1);
  const auto made = tally::detail::make_scratch_dir("a");
  if (previous != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(),
            "cannot create a scratch directory in /nonexistent-tally-dir: No such file or directory");
}

// Outside a case there is no directory to give: the check fails with the reason.
TEST(ScratchDir, OutsideACaseFails) {
  ASSERT_EQ(tally::detail::current_resources(), nullptr);
  try {
    (void)tally::scratch_dir();
    ADD_FAILURE() << "scratch_dir() returned outside a case";
  } catch (const tally::case_failure& failure) {
    EXPECT_EQ(failure.message(),
              "tally::scratch_dir() was called outside a case (in-process, on a thread that runs "
              "no case)");
  }
}

// Within one case the same directory every time; the case's leftovers name it once taken.
TEST(ScratchDir, SameDirectoryWithinACase) {
  tally::detail::case_resources resources;
  resources.begin("within_a_case");
  std::string first;
  {
    const tally::detail::resources_scope scope(resources);
    first = tally::scratch_dir();
    EXPECT_EQ(tally::scratch_dir(), first);
  }
  const auto leftovers = resources.take();
  ASSERT_TRUE(leftovers.scratch_dir.has_value());
  EXPECT_EQ(*leftovers.scratch_dir, first);
  EXPECT_FALSE(resources.take().scratch_dir.has_value());
  tally::detail::remove_scratch_dir(first);
}

}  // namespace
