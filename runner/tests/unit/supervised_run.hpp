// Running a test program supervised, for real, and reading what it reported: a run with a
// deadline (a run that hangs is ended and counted as a failure, never waited on for ever),
// the check that nothing the run started outlives it, and the verdicts of the pretty and
// json reports. The test process must be a child subreaper (become_subreaper) so that the
// run's orphans come to it and can be seen and ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_program.hpp"

namespace tally_tests {

// Orphans of this process's descendants come to it from now on.
void become_subreaper();

// The state letter of /proc/<pid>/stat ('T' stopped, 'Z' ended, ...); '?' when gone.
char process_state(pid_t pid);

// A scratch directory for one run: the program's stdout and stderr, and the pid files the
// cases leave (TALLY_MISBEHAVE_DIR).
class run_directory : public scratch_directory {
 public:
  run_directory() : scratch_directory("tally-supervised") {}
  [[nodiscard]] const std::filesystem::path& dir() const { return path(); }
  [[nodiscard]] std::string out() const { return read_file(path() / "stdout"); }
};

// Starts `program` with `args`, stdout and stderr into files of `where`, stdin /dev/null and
// TALLY_MISBEHAVE_DIR set to it, plus `env`; with `own_group`, in a process group of its own.
pid_t start_run(const std::string& program, const run_directory& where,
                const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                bool own_group = false);

// Waits for `pid` until `deadline`; at the deadline ends it with SIGKILL, reports a failure
// and gives nothing. Then requires that nothing the run started is still alive (processes
// being killed get two seconds to finish dying); what is left is ended and reported.
std::optional<int> wait_and_require_no_survivors(pid_t pid, std::chrono::seconds deadline);

// Ends every child of this process, and the orphans that come to it meanwhile; returns how
// many it ended. A subreaper's leftovers from a failed check, so they do not outlive the test.
int end_remaining_children();

// Whether `pid` is gone: reaped, never ours and not in /proc, or a zombie.
bool process_gone(pid_t pid);

// The exit status of a wait status, 128 + the signal for a signalled process.
int exit_code(int wait_status);

struct finished_run {
  std::optional<int> status;  // exit code; nothing when the run was ended at its deadline
  std::string out;
  std::string err;
};

// Runs `program` to its end (at most `deadline`) and requires no survivors.
finished_run run_to_end(const std::string& program, const run_directory& where,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {},
                        std::chrono::seconds deadline = std::chrono::seconds(30));

// The verdicts of a pretty report: each case's verdict lines ("ok", "FAILED", ...), in order.
// "test NAME ... " without a verdict (the serial form's announcement) is no verdict.
std::map<std::string, std::vector<std::string>> pretty_verdicts(const std::string& out);

// The failures section of `name` in a pretty report, up to the next section or the list of
// failures; nothing when there is none.
std::optional<std::string> failure_section(const std::string& out, const std::string& name);

// A json report read back: every line must parse.
struct json_report {
  std::vector<std::string> bad_lines;                             // lines that do not parse
  std::map<std::string, int> started;                             // name: "started" events
  std::map<std::string, std::vector<nlohmann::json>> verdicts;    // name: its verdict events
  std::optional<nlohmann::json> summary;                          // the last suite event
};
json_report read_json_report(const std::string& out);

// Whether xmllint finds `file` valid against the junit schema we promise; its complaint
// otherwise, in `complaint`.
bool junit_validates(const std::filesystem::path& file, std::string& complaint);

}  // namespace tally_tests
