// Scratch directories and suite runs for the fault table.
#include "suite_run.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace faults {

scratch_dir::scratch_dir(std::string_view stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  // The canonical form, since sandbox paths in failure texts are compared with it.
  path_ = fs::canonical(pattern);
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

suite_run::suite_run() : scratch_("fault-table") { fs::create_directory(temp_dir()); }

child_outcome suite_run::run(const suite_settings& settings) const {
  // The row's settings come first: of two entries with one name, getenv finds the first.
  std::vector<std::string> extra = settings.env;
  extra.push_back("TMPDIR=" + temp_dir().string());
  extra.push_back("KIV_FAULT_STAMPS=" + stamp_file().string());
  child_request request;
  request.argv.push_back(settings.suite.string());
  request.argv.insert(request.argv.end(), settings.args.begin(), settings.args.end());
  request.env = environment_without({"TALLY_", "KIV_", "QRN_", "VERSION_CHANGELOG_"},
                                    {"CLAUDE_PLUGIN_ROOT", "TMPDIR", "NO_COLOR", "CLICOLOR_FORCE",
                                     "LD_PRELOAD"},
                                    extra);
  request.cwd = settings.project_root.string();
  request.deadline = settings.deadline;
  return run_child(request);
}

std::vector<std::string> suite_run::leftovers() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp_dir())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::vector<run_interval> suite_run::tool_runs() const {
  std::vector<run_interval> runs;
  std::ifstream in(stamp_file());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    run_interval run;
    std::uint64_t pid = 0;
    if (fields >> run.start >> run.end) {
      fields >> pid >> run.process;
      runs.push_back(run);
    }
  }
  std::sort(runs.begin(), runs.end(),
            [](const run_interval& a, const run_interval& b) { return a.start < b.start; });
  return runs;
}

std::string first_overlap(const std::vector<run_interval>& runs) {
  // The suite serialises its tool runs within a process; separate worker processes each have
  // their own environment, so runs of different processes may overlap.
  std::vector<run_interval> sorted = runs;
  std::stable_sort(sorted.begin(), sorted.end(), [](const run_interval& a, const run_interval& b) {
    return a.process < b.process;
  });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].process == sorted[i - 1].process && sorted[i].start < sorted[i - 1].end) {
      std::ostringstream text;
      text << "run [" << sorted[i].start << ", " << sorted[i].end << "] starts before run ["
           << sorted[i - 1].start << ", " << sorted[i - 1].end << "] ends";
      return text.str();
    }
  }
  return {};
}

}  // namespace faults
