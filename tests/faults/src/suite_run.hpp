// One run of the version_changelog suite as the fault table makes it: a private scratch
// directory (with the run's TMPDIR and the tool's stamp file inside), the suite started from
// the project root with a controlled environment, and the frame checks that hold for every
// run whatever its verdicts: no sandbox left behind, no two tool runs overlapping.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "child_run.hpp"

namespace faults {

// A fresh directory under the system's temporary directory, removed with its content.
class scratch_dir {
 public:
  explicit scratch_dir(std::string_view stem);
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  ~scratch_dir();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

struct suite_settings {
  std::filesystem::path suite;         // the suite executable to run
  std::filesystem::path project_root;  // its working directory
  std::vector<std::string> args;       // after the program path
  std::vector<std::string> env;        // NAME=VALUE added to the cleaned environment
  std::chrono::milliseconds deadline{std::chrono::minutes(5)};  // then the suite is killed
};

struct run_interval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t process = 0;  // the suite process (or its worker process) that ran the tool
};

// A scratch directory with the run's TMPDIR ("tmp") and stamp file ("stamps").
class suite_run {
 public:
  suite_run();

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return scratch_.path(); }
  [[nodiscard]] std::filesystem::path temp_dir() const { return dir() / "tmp"; }
  [[nodiscard]] std::filesystem::path stamp_file() const { return dir() / "stamps"; }

  // Runs the suite. The environment is the caller's without any TALLY_, KIV_, QRN_,
  // VERSION_CHANGELOG_ or colour variable and without CLAUDE_PLUGIN_ROOT, plus
  // `settings.env`, then TMPDIR and KIV_FAULT_STAMPS unless `settings.env` sets them.
  child_outcome run(const suite_settings& settings) const;

  // Entries left in the run's TMPDIR (sandboxes the suite failed to remove).
  [[nodiscard]] std::vector<std::string> leftovers() const;

  // The tool's stamped runs, sorted by start.
  [[nodiscard]] std::vector<run_interval> tool_runs() const;

 private:
  scratch_dir scratch_;
};

// The first pair of intervals of one process that overlap, as a readable text, or empty when
// none do. `runs` is sorted by start.
std::string first_overlap(const std::vector<run_interval>& runs);

}  // namespace faults
