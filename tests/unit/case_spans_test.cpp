// The suite's case table as the runner lists it: sixteen cases in name order, and every
// descriptor's span pointing at its case's name in tests/version_changelog.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "version_changelog/file_io.hpp"
#include "version_changelog/run_captured.hpp"

namespace version_changelog {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CaseSpans, PointAtEachCaseNameInTheSuiteSource) {
  const auto listing = run_captured(
      ToolCommand(VERSION_CHANGELOG_SUITE, {"--list", "--format", "json", "-Z", "unstable-options"})
          .env("TALLY_UNSTABLE", "1"),
      {});
  ASSERT_TRUE(listing.has_value()) << tally_debug(listing.error());
  ASSERT_TRUE(listing->status.success()) << listing->stderr_bytes;

  std::vector<std::string> names;
  for (const std::string& json_line : lines_of(listing->stdout_bytes)) {
    const auto event = nlohmann::json::parse(json_line);
    if (event.value("event", "") != "discovered") continue;
    const std::string name = event.at("name");
    SCOPED_TRACE(name);
    names.push_back(name);
    const std::string source_path = event.at("source_path");
    EXPECT_EQ(source_path, "tests/version_changelog.cpp");
    const std::string source =
        read_file(std::filesystem::path(PROJECT_SOURCE_DIR) / source_path).value();
    const std::vector<std::string> source_lines = lines_of(source);
    const std::size_t line = event.at("start_line");
    const std::size_t start_col = event.at("start_col");
    const std::size_t end_col = event.at("end_col");
    EXPECT_EQ(event.at("end_line"), line);
    EXPECT_EQ(end_col, start_col + name.size());
    ASSERT_GE(line, 1U);
    ASSERT_LE(line, source_lines.size());
    ASSERT_GE(start_col, 1U);
    EXPECT_EQ(source_lines[line - 1].substr(start_col - 1, end_col - start_col), name)
        << "line " << line << ": " << source_lines[line - 1];
    EXPECT_FALSE(event.at("ignore").get<bool>());
  }
  ASSERT_EQ(names.size(), 16U) << listing->stdout_bytes;
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

}  // namespace
}  // namespace version_changelog
