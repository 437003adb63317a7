// The fault table: the version_changelog suite run end to end against fault_kiv, once per
// row. A row names a fault (or a way of misplacing the tool) and lists the cases that must
// fail, each with its exact failure text; every other case must pass, the summary must count
// accordingly and the exit status must be 101 (0 when the row lists no failure). Every run is
// also held to the frame guarantees that hold whatever fails: no sandbox left in TMPDIR and
// no two tool runs of one process overlapping, with eight workers.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/block.hpp"
#include "src/fault.hpp"
#include "src/report.hpp"
#include "src/suite_run.hpp"
#include "src/text_pattern.hpp"

namespace fs = std::filesystem;

namespace {

// FAULT_TABLE_SUITE runs the table against another build of the suite.
const fs::path suite_exe = std::getenv("FAULT_TABLE_SUITE") != nullptr ? std::getenv("FAULT_TABLE_SUITE")
                                                                     : FAULTS_SUITE_EXE;
const fs::path tool_exe = FAULTS_TOOL_EXE;
const fs::path project_root = FAULTS_PROJECT_ROOT;
constexpr std::string_view suite_source = "tests/version_changelog.cpp";

// The sixteen cases, and short names for them in the table.
constexpr std::string_view block_reason = "block_reason_matches_reference_invariants";
constexpr std::string_view echo_spawn = "echo_commune_does_not_spawn_when_version_block_fires";
constexpr std::string_view first_install = "first_install_silent_writes_sentinel";
constexpr std::string_view echo_guard = "kiv_echo_commune_guard_skips_emission";
constexpr std::string_view self_perch = "kiv_message_lands_on_self_perch_spool";
constexpr std::string_view malformed = "malformed_sentinel_treated_as_first_install";
constexpr std::string_view multi_step = "multi_step_mismatch_emits_block_with_step_count";
constexpr std::string_view no_perch = "no_perch_skips_emission";
constexpr std::string_view sentinel_equal = "sentinel_equal_no_emit";
constexpr std::string_view single_step = "single_step_mismatch_emits_block";
constexpr std::string_view floor_case = "step_count_floors_to_one_when_changelog_missing_new_entry";
constexpr std::string_view stop_active = "stop_hook_active_skips_emission";
constexpr std::string_view stop_stdout = "stop_hook_produces_no_stdout_on_mismatch";
constexpr std::string_view remind_missing = "version_remind_missing_arg_exits_nonzero";
constexpr std::string_view remind_semver = "version_remind_non_semver_exits_1";
constexpr std::string_view remind_rollback = "version_remind_rollback_round_trip";

constexpr std::string_view all_cases[] = {
    block_reason, echo_spawn,  first_install,  echo_guard,  self_perch,   malformed,
    multi_step,   no_perch,    sentinel_equal, single_step, floor_case,   stop_active,
    stop_stdout,  remind_missing, remind_semver, remind_rollback,
};
constexpr std::string_view hook_cases[] = {
    block_reason, echo_spawn, first_install, echo_guard, self_perch,  malformed,  multi_step,
    no_perch,     sentinel_equal, single_step, floor_case, stop_active, stop_stdout,
};

// ---- texts of the suite that the table quotes --------------------------------------------

constexpr std::string_view quiet_common = "Stop hook must produce no stdout (hotfix-260517-6om); got: ";
constexpr std::string_view missing_value = "called `unwrap` on a missing value";
constexpr std::string_view spool_missing = "version-change message must be in spool";
constexpr std::string_view spool_missing_live =
    "expected version-change message in spool (mismatch present + perch resolved + sentinel "
    "mismatched)";
constexpr std::string_view spool_file_missing =
    "spool DB must exist at {sandbox}/nestwick/test-kiv/spool.db (transport regression — "
    "hotfix-260517-6om)";
constexpr std::string_view exit_condition = "assertion failed: output.status.success()";
// Wording the suite chooses where the contract leaves it open.
constexpr std::string_view placeholder_facility = "fmt";
constexpr std::string_view missing_arg_exit_text =
    "a missing positional VERSION argument must end with a non-zero exit (an error from kiv's "
    "argument parser)";
constexpr std::string_view missing_arg_stderr_text =
    "kiv's argument parser must print a usage or error text on stderr when VERSION is missing";
constexpr std::string_view killed_status = "ExitStatus(signal: 9 (SIGKILL))";
constexpr std::string_view unset_variable =
    "environment variable `TALLY_BIN_EXE_kiv` is not set, and no `kiv` stands beside this "
    "executable; ";

constexpr std::string_view backtrace_hint =
    "\nnote: run with `TALLY_BACKTRACE=1` environment variable to display a backtrace\n";
constexpr std::string_view remind_refusal = "error: \"not-a-version\" is not a valid semver version\n";

std::string as_debug(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string equality(std::string_view message, std::string_view left, std::string_view right) {
  return "assertion `left == right` failed: " + std::string(message) + "\n  left: " +
         std::string(left) + "\n right: " + std::string(right);
}

std::string required(std::string_view entry) {
  return "reason missing required substring: " + std::string(entry) + "\nfull reason:\n{body}";
}

std::string placeholder(std::string_view token) {
  return "reason contains unsubstituted placeholder " + std::string(token) + " — " +
         std::string(placeholder_facility) + " template regression\nfull reason:\n{body}";
}

// ---- the table ---------------------------------------------------------------------------

// How the suite is pointed at the tool.
enum class setup {
  fault,              // TALLY_BIN_EXE_kiv = fault_kiv, KIV_FAULT = the row's fault
  tool_missing,       // TALLY_BIN_EXE_kiv names a file that does not exist
  tool_not_executable,  // ... a file without execute permission
  suite_alone,        // the suite copied into a directory without kiv, no TALLY_BIN_EXE_
  suite_alone_others, // the same, with two other TALLY_BIN_EXE_ variables set
  deps_layout,        // the suite copied into DIR/deps/, the tool as DIR/kiv
  runner_wrapper,     // TALLY_RUNNER sets KIV_FAULT for the tool; the suite's env has none
  runner_missing,     // TALLY_RUNNER names a program that does not exist
  tmpdir_missing,     // TMPDIR names a directory that does not exist: no sandbox can be made
};

struct expected_failure {
  std::string_view case_name;
  // A pattern ({sandbox}, {any}) after expansion of {body}, {body_multi}, {body_floor} (the
  // block fault_kiv queues for the case's transition), {rundir} (the row's scratch directory)
  // and {tool} (fault_kiv's path).
  std::string text;
};

struct fault_row {
  std::string_view label;
  setup how = setup::fault;
  std::string_view fault{};  // KIV_FAULT, or the fault the wrapper sets
  std::vector<expected_failure> failures{};
  // Set: the row runs with VERSION_CHANGELOG_VERBOSE=1, and every failed case's output must
  // hold, before its failed-check report, a trace matching this pattern (after expansion).
  std::string trace{};
};

std::ostream& operator<<(std::ostream& out, const fault_row& row) { return out << row.label; }

std::vector<expected_failure> every_case(std::string_view text) {
  std::vector<expected_failure> rows;
  for (const auto name : all_cases) rows.push_back({name, std::string(text)});
  return rows;
}

// The stdout check of every case that makes one, failed with `shown` as the stdout text.
std::vector<expected_failure> noisy_stdout(std::string_view shown) {
  const std::string s(shown);
  return {
      {block_reason, std::string(quiet_common) + s},
      {echo_spawn, std::string(quiet_common) + s},
      {first_install, "first-install must produce empty stdout (hotfix-260517-6om); got stdout: " + s + " stderr: "},
      {echo_guard, "guard must produce no stdout; got: " + s},
      {malformed, "malformed sentinel must NOT trigger stdout (hotfix-260517-6om); got: " + s},
      {multi_step, std::string(quiet_common) + s},
      {no_perch, "no-perch must produce no stdout; got: " + s},
      {sentinel_equal, "match must produce no stdout (hotfix-260517-6om); got: " + s},
      {single_step, "Stop hook must produce no stdout (transport changed to spool, hotfix-260517-6om); got: " + s},
      {stop_active, "stop_hook_active must produce no stdout; got: " + s},
      {stop_stdout, "Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport); got: " + s},
  };
}

// The exit check of every hook-idle case, failed with `status` (diagnostic form) and `stderr`.
std::vector<expected_failure> failed_hook_exit(std::string_view status, std::string_view stderr_text) {
  const std::string st(status);
  const std::string err(stderr_text);
  std::vector<expected_failure> rows{
      {block_reason, "kiv exited non-zero: " + st + " stderr=" + err},
      {first_install, "exit non-zero: " + st + " stderr=" + err + " stdout="},
  };
  for (const auto name : {echo_spawn, multi_step, single_step, floor_case}) {
    rows.push_back({name, "exit non-zero: " + st});
  }
  for (const auto name : {echo_guard, self_perch, malformed, no_perch, sentinel_equal, stop_active, stop_stdout}) {
    rows.push_back({name, std::string(exit_condition)});
  }
  return rows;
}

// A case whose tool could not be started: `program` is how the command line begins, `args`
// the tool's arguments, `error` the system's code and text.
struct start_failure {
  std::string_view program;
  std::string_view error;
};

std::string spawn_failure(const start_failure& how, std::string_view command, std::string_view args) {
  return "kiv " + std::string(command) + R"( subprocess: SpawnError { command: ")" +
         std::string(how.program) + " " + std::string(args) + R"(", )" + std::string(how.error) + " }";
}

// Every case, when the program the suite starts cannot be started.
std::vector<expected_failure> spawn_failures(const start_failure& how) {
  std::vector<expected_failure> rows;
  for (const auto name : hook_cases) rows.push_back({name, spawn_failure(how, "hook-idle", "hook-idle")});
  rows.push_back({remind_missing, spawn_failure(how, "version-remind", "version-remind")});
  rows.push_back({remind_semver, spawn_failure(how, "version-remind", "version-remind not-a-version")});
  rows.push_back({remind_rollback, spawn_failure(how, "version-remind", "version-remind 1.10.9")});
  return rows;
}

// Every case, when the tool writes past the cap on `stream` in every command.
std::vector<expected_failure> output_limit_failures(std::string_view stream) {
  const auto text = [&](std::string_view command, std::string_view args) {
    return "kiv " + std::string(command) + R"( subprocess: OutputLimitExceeded { stream: ")" +
           std::string(stream) + R"(", limit: "64 MiB", command: "{tool} )" + std::string(args) +
           R"(" })";
  };
  std::vector<expected_failure> rows;
  for (const auto name : hook_cases) rows.push_back({name, text("hook-idle", "hook-idle")});
  rows.push_back({remind_missing, text("version-remind", "version-remind")});
  rows.push_back({remind_semver, text("version-remind", "version-remind not-a-version")});
  rows.push_back({remind_rollback, text("version-remind", "version-remind 1.10.9")});
  return rows;
}

// The head of the verbose trace of a hook-idle run, up to the changes after the first.
constexpr std::string_view hook_trace_head =
    "tool run (VERSION_CHANGELOG_VERBOSE=1):\n"
    "  command: \"{tool}\" \"hook-idle\"\n"
    "  environment: the suite's own, with these changes in order:\n"
    "    set QRN_HOME=\"{sandbox}\"\n"
    "    set CLAUDE_PLUGIN_ROOT=\"{sandbox}\"\n"
    "{any}"
    "    removed KIV_SKIP_RESUME\n"
    "{any}"
    "  stdin: {any} bytes\n"
    "    | {any}\n"
    "    (no line break at the end)\n";

constexpr start_failure missing_wrapper{"{rundir}/no-such-wrapper {tool}",
                                        R"(code: 2, message: "No such file or directory")"};
constexpr start_failure not_executable{"{rundir}/kiv-not-executable",
                                       R"(code: 13, message: "Permission denied")"};

std::vector<expected_failure> joined(std::vector<expected_failure> a, const std::vector<expected_failure>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<fault_row> fault_rows() {
  const std::string sentinel_old = R"({"version":"1.10.9"})";
  const std::string sentinel_new = R"({"version":"1.10.10"})";
  return {
      // The block and where it goes.
      {.label = "block_on_stdout", .fault = "block_on_stdout", .failures = {
           {block_reason, std::string(quiet_common) + "{body}"},
           {echo_spawn, std::string(quiet_common) + "{body}"},
           {multi_step, std::string(quiet_common) + "{body_multi}"},
           {single_step, "Stop hook must produce no stdout (transport changed to spool, hotfix-260517-6om); got: {body}"},
           {stop_stdout, "Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport); got: {body}"},
           {floor_case, std::string(spool_missing)},
           {self_perch, std::string(spool_file_missing)}}},
      {.label = "spool_in_home", .fault = "spool_in_home", .failures = {
           {block_reason, "version-change body must be in spool"},
           {echo_spawn, std::string(spool_missing_live)},
           {multi_step, std::string(spool_missing)},
           {single_step, std::string(spool_missing)},
           {floor_case, std::string(spool_missing)},
           {self_perch, std::string(spool_file_missing)}}},
      {.label = "init_signoff_envelope", .fault = "init_signoff_envelope", .failures = {
           {self_perch, "version-change body must not match INIT_SIGNOFF envelope shape: {body}"}}},
      {.label = "plugin_root_expanded", .fault = "plugin_root_expanded", .failures = {
           {block_reason, required("<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>")}}},
      {.label = "old_version_mangled", .fault = "old_version_mangled", .failures = {
           {single_step, "got: {body}"},
           {self_perch, "got: {body}"},
           {block_reason, required("<old>1.10.9</old>")}}},
      {.label = "step_count_appended_zero", .fault = "step_count_appended_zero", .failures = {
           {single_step, "got: {body}"},
           {multi_step, "expected step_count=5; got: {body_multi}"},
           {floor_case, "step_count must floor to 1 (defect 1); got: {body_floor}"},
           {block_reason, required("<step_count>1</step_count>")}}},
      {.label = "step_count_from_old", .fault = "step_count_from_old", .failures = {
           {single_step, "got: {body}"},
           {multi_step, "expected step_count=5; got: {body_multi}"},
           {block_reason, required("<step_count>1</step_count>")}}},
      {.label = "step_count_no_floor", .fault = "step_count_no_floor", .failures = {
           {floor_case, "step_count must floor to 1 (defect 1); got: {body_floor}"}}},
      {.label = "step_count_floored_and_raw", .fault = "step_count_floored_and_raw", .failures = {
           {floor_case, "step_count must NEVER render 0 for a real transition; got: {body_floor}"}}},
      {.label = "omit_opening_tag", .fault = "omit_opening_tag", .failures = {
           {single_step, "got: {body}"},
           {self_perch, "got: {body}"},
           {echo_spawn, "got: {body}"},
           {block_reason, required("<qrn-version-changelog>")}}},
      {.label = "omit_closing_tag", .fault = "omit_closing_tag", .failures = {
           {block_reason, required("</qrn-version-changelog>")}}},
      {.label = "omit_old_version", .fault = "omit_old_version", .failures = {
           {single_step, "got: {body}"},
           {self_perch, "got: {body}"},
           {block_reason, required("<old>1.10.9</old>")}}},
      {.label = "omit_new_version", .fault = "omit_new_version", .failures = {
           {single_step, "got: {body}"},
           {self_perch, "got: {body}"},
           {block_reason, required("<new>1.10.10</new>")}}},
      {.label = "omit_step_count", .fault = "omit_step_count", .failures = {
           {single_step, "got: {body}"},
           {multi_step, "expected step_count=5; got: {body_multi}"},
           {floor_case, "step_count must floor to 1 (defect 1); got: {body_floor}"},
           {block_reason, required("<step_count>1</step_count>")}}},
      {.label = "omit_changelog_path", .fault = "omit_changelog_path", .failures = {
           {block_reason, required("<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>")}}},
      {.label = "omit_choice_full", .fault = "omit_choice_full", .failures = {
           {block_reason, required("\"Yes, full changelog\"")}}},
      {.label = "omit_choice_highlights", .fault = "omit_choice_highlights", .failures = {
           {block_reason, required("\"Yes, highlights only\"")}}},
      {.label = "omit_choice_skip", .fault = "omit_choice_skip", .failures = {
           {block_reason, required("\"Skip\"")}}},
      {.label = "omit_reading_instruction", .fault = "omit_reading_instruction", .failures = {
           {block_reason, required("read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md")}}},
      {.label = "omit_bts_heading", .fault = "omit_bts_heading", .failures = {
           {block_reason, required("### BTS")}}},
      {.label = "omit_bts_wording", .fault = "omit_bts_wording", .failures = {
           {block_reason, required("behind-the-scenes")}}},
      {.label = "omit_bts", .fault = "omit_bts", .failures = {
           {block_reason, required("### BTS")}}},
      {.label = "choices_unquoted", .fault = "choices_unquoted", .failures = {
           {block_reason, required("\"Yes, full changelog\"")}}},
      {.label = "token_old_date_left", .fault = "token_old_date_left", .failures = {
           {block_reason, placeholder("{old_date}")}}},
      {.label = "tokens_old_new_left", .fault = "tokens_old_new_left", .failures = {
           {block_reason, placeholder("{old}")}}},
      {.label = "token_new_left", .fault = "token_new_left", .failures = {
           {block_reason, placeholder("{new}")}}},
      {.label = "token_step_count_left", .fault = "token_step_count_left", .failures = {
           {block_reason, placeholder("{step_count}")}}},
      {.label = "token_new_date_left", .fault = "token_new_date_left", .failures = {
           {block_reason, placeholder("{new_date}")}}},
      {.label = "foreign_brace_token", .fault = "foreign_brace_token"},
      {.label = "body_blob", .fault = "body_blob", .failures = {
           {block_reason, "version-change body must be in spool"},
           {echo_spawn, std::string(spool_missing_live)},
           {multi_step, std::string(spool_missing)},
           {single_step, std::string(spool_missing)},
           {floor_case, std::string(spool_missing)},
           {self_perch, std::string(spool_missing)}}},
      {.label = "two_rows", .fault = "two_rows", .failures = {
           {floor_case, equality("exactly one version-change row expected", "2", "1")}}},

      // Guards.
      {.label = "ignore_echo_commune_guard", .fault = "ignore_echo_commune_guard", .failures = {
           {echo_guard, equality("guard must skip spool enqueue", "1", "0")}}},
      {.label = "ignore_stop_hook_active", .fault = "ignore_stop_hook_active", .failures = {
           {stop_active, equality("stop_hook_active must short-circuit before spool enqueue (Pitfall 4)", "1", "0")}}},
      {.label = "ignore_missing_perch", .fault = "ignore_missing_perch", .failures = {
           {no_perch, equality("no-perch case must not create any version-change spool row (found one at {sandbox}/nestwick/default)", "1", "0")}}},
      // The row is found under the directory's own bytes; the path is shown decoded.
      {.label = "missing_perch_name_not_utf8", .fault = "missing_perch_name_not_utf8", .failures = {
           {no_perch, equality("no-perch case must not create any version-change spool row (found one at {sandbox}/nestwick/stray-\xEF\xBF\xBD)", "1", "0")}}},
      {.label = "guard_writes_sentinel", .fault = "guard_writes_sentinel", .failures = {
           {echo_guard, equality("guard runs BEFORE mismatch check + sentinel write — sentinel must be unchanged", as_debug(sentinel_old), as_debug(sentinel_new))},
           {no_perch, equality("sentinel must be unchanged when perch absent", as_debug(sentinel_old), as_debug(sentinel_new))},
           {stop_active, equality("sentinel must be unchanged", as_debug(sentinel_old), as_debug(sentinel_new))}}},
      {.label = "guard_deletes_sentinel", .fault = "guard_deletes_sentinel", .failures = {
           {echo_guard, std::string(missing_value)},
           {no_perch, std::string(missing_value)},
           {stop_active, std::string(missing_value)}}},
      {.label = "stray_entries_without_perch", .fault = "stray_entries_without_perch"},

      // The sentinel.
      {.label = "first_install_no_sentinel", .fault = "first_install_no_sentinel", .failures = {
           {first_install, "sentinel must be created; perch dir exists? stderr= stdout="}}},
      {.label = "first_install_emits", .fault = "first_install_emits", .failures = {
           {first_install, equality("first-install must not enqueue version-change rows", "1", "0")}}},
      {.label = "first_install_builtin_version", .fault = "first_install_builtin_version", .failures = {
           {first_install, R"(sentinel must contain current version; got: {"version":"0.0.0"})"}}},
      {.label = "malformed_kept", .fault = "malformed_kept", .failures = {
           {malformed, R"x(sentinel must be silently rewritten to current version; got: {"version":"$(echo pwned)"})x"}}},
      {.label = "malformed_as_version", .fault = "malformed_as_version", .failures = {
           {malformed, equality("malformed sentinel must not enqueue a version-change row", "1", "0")}}},
      {.label = "malformed_retained", .fault = "malformed_retained", .failures = {
           {malformed, R"x(rewritten sentinel must not retain garbage; got: {"version":"1.10.10","previous":"{\"version\":\"$(echo pwned)\"}"})x"}}},
      {.label = "malformed_deleted", .fault = "malformed_deleted", .failures = {
           {malformed, "sentinel must be rewritten"}}},
      {.label = "garbage_kept", .fault = "garbage_kept", .failures = {
           {malformed, "sentinel must be silently rewritten to current version; got: not-json-at-all-just-garbage"}}},
      {.label = "garbage_retained", .fault = "garbage_retained"},
      {.label = "garbage_deleted", .fault = "garbage_deleted", .failures = {
           {malformed, "sentinel must be rewritten"}}},
      {.label = "garbage_warning_on_stdout", .fault = "garbage_warning_on_stdout", .failures = {
           {malformed, "malformed JSON sentinel must NOT trigger stdout (hotfix-260517-6om); got: "
                       "warning: last-seen-version.json is not JSON; starting over\n"}}},
      {.label = "garbage_emits", .fault = "garbage_emits", .failures = {
           {malformed, equality("malformed JSON sentinel must not enqueue a version-change row", "1", "0")}}},
      {.label = "garbage_exit_nonzero", .fault = "garbage_exit_nonzero", .failures = {
           {malformed, std::string(exit_condition)}}},
      {.label = "equal_rewritten_spaced", .fault = "equal_rewritten_spaced", .failures = {
           {sentinel_equal, equality("sentinel must be unchanged", as_debug(sentinel_new), as_debug(R"({"version": "1.10.10"})"))}}},
      {.label = "equal_rewritten_same", .fault = "equal_rewritten_same"},
      {.label = "equal_emits", .fault = "equal_emits", .failures = {
           {sentinel_equal, equality("match must not enqueue a version-change row", "1", "0")}}},
      {.label = "equal_deletes_sentinel", .fault = "equal_deletes_sentinel", .failures = {
           {sentinel_equal, std::string(missing_value)}}},
      {.label = "sentinel_not_rewritten", .fault = "sentinel_not_rewritten", .failures = {
           {single_step, "sentinel must be rewritten to NEW version; got: " + sentinel_old},
           {echo_spawn, "sentinel must be rewritten to NEW version on the mismatch path; got: " + sentinel_old},
           {stop_stdout, R"(assertion failed: sentinel.contains("1.10.10"))"}}},
      {.label = "sentinel_deleted_after_emit", .fault = "sentinel_deleted_after_emit", .failures = {
           {single_step, "sentinel must still exist"},
           {echo_spawn, "sentinel must exist"},
           {stop_stdout, std::string(missing_value)}}},

      // The echo-commune marker.
      {.label = "more_done_in_companion", .fault = "more_done_in_companion", .failures = {
           {echo_spawn, ".more-done was created at {sandbox}/nestwick/test-live-psyche/.more-done — version-block emission should have early-returned BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)"}}},
      {.label = "more_done_in_live_perch", .fault = "more_done_in_live_perch", .failures = {
           {echo_spawn, ".more-done found at {sandbox}/nestwick/test-live/.more-done — early-return on Emitted is broken"}}},
      {.label = "more_done_directory", .fault = "more_done_directory", .failures = {
           {echo_spawn, ".more-done was created at {sandbox}/nestwick/test-live-psyche/.more-done — version-block emission should have early-returned BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)"}}},

      // Streams and exit of hook-idle.
      {.label = "exit_nonzero", .fault = "exit_nonzero",
       .failures = failed_hook_exit("ExitStatus(ExitStatus(3))", "kiv: simulated failure\n")},
      // The same with VERSION_CHANGELOG_VERBOSE=1: every failed case shows its run first,
      // with the tool's stderr; the failure texts stay as they are.
      {.label = "verbose_exit_nonzero", .fault = "exit_nonzero",
       .failures = failed_hook_exit("ExitStatus(ExitStatus(3))", "kiv: simulated failure\n"),
       .trace = std::string(hook_trace_head) +
                "  exit status: ExitStatus(ExitStatus(3))\n"
                "  stdout: empty\n"
                "  stderr: 23 bytes\n"
                "    | kiv: simulated failure\n"},
      {.label = "verbose_flood_endless_stdout", .fault = "flood_endless_stdout",
       .failures = output_limit_failures("stdout"),
       .trace = "tool run (VERSION_CHANGELOG_VERBOSE=1):\n"
                "  command: \"{tool}\" {any}"
                "  exit status: none, the suite ended the tool: OutputLimitExceeded { stream: "
                "\"stdout\", limit: \"64 MiB\", command: \"{tool} {any}\" }\n"
                "  stdout: 67108864 bytes\n"
                "    | yyyy{any}yyyy\n"
                "    [cut: the first 4096 of 67108864 bytes shown]\n"
                "  stderr: empty\n"},
      {.label = "exit_without_reading", .fault = "exit_without_reading", .failures = {
           {block_reason, "version-change body must be in spool"},
           {echo_spawn, std::string(spool_missing_live)},
           {first_install, "sentinel must be created; perch dir exists? stderr= stdout="},
           {malformed, R"x(sentinel must be silently rewritten to current version; got: {"version":"$(echo pwned)"})x"},
           {multi_step, std::string(spool_missing)},
           {single_step, std::string(spool_missing)},
           {floor_case, std::string(spool_missing)},
           {stop_stdout, R"(assertion failed: sentinel.contains("1.10.10"))"},
           {self_perch, std::string(spool_file_missing)}}},
      {.label = "stdout_whitespace", .fault = "stdout_whitespace"},
      {.label = "stdout_zero_width_space", .fault = "stdout_zero_width_space",
       .failures = noisy_stdout("\u200B")},
      {.label = "stdout_invalid_utf8", .fault = "stdout_invalid_utf8",
       .failures = noisy_stdout("f\uFFFDo")},

      // version-remind.
      {.label = "remind_blank_after_colon", .fault = "remind_blank_after_colon", .failures = {
           {remind_rollback, R"(sentinel rolled back to 1.10.9; got: {"version": "1.10.9"})"}}},
      {.label = "remind_not_written", .fault = "remind_not_written", .failures = {
           {remind_rollback, R"(sentinel rolled back to 1.10.9; got: {"version":"1.10.10"})"}}},
      {.label = "remind_sentinel_deleted", .fault = "remind_sentinel_deleted", .failures = {
           {remind_rollback, "sentinel must exist"}}},
      {.label = "remind_rollback_refused", .fault = "remind_rollback_refused", .failures = {
           {remind_rollback, "exit non-zero: ExitStatus(ExitStatus(1))"}}},
      {.label = "remind_malformed_exit_2", .fault = "remind_malformed_exit_2", .failures = {
           {remind_semver, equality("non-semver arg must exit 1; stderr=" + std::string(remind_refusal), "2", "1")}}},
      {.label = "remind_malformed_exit_0", .fault = "remind_malformed_exit_0", .failures = {
           {remind_semver, equality("non-semver arg must exit 1; stderr=" + std::string(remind_refusal), "0", "1")}}},
      {.label = "remind_no_semver_word", .fault = "remind_no_semver_word", .failures = {
           {remind_semver, "stderr must mention `semver`; got: error: \"not-a-version\" is not a valid version\n"}}},
      {.label = "remind_semver_mixed_case", .fault = "remind_semver_mixed_case"},
      {.label = "remind_writes_on_refusal", .fault = "remind_writes_on_refusal", .failures = {
           {remind_semver, "sentinel must not be written on validation failure"}}},
      {.label = "remind_missing_arg_exit_0", .fault = "remind_missing_arg_exit_0", .failures = {
           {remind_missing, std::string(missing_arg_exit_text) + "; got: ExitStatus(ExitStatus(0))"}}},
      {.label = "remind_missing_arg_silent", .fault = "remind_missing_arg_silent", .failures = {
           {remind_missing, std::string(missing_arg_stderr_text)}}},
      {.label = "remind_missing_arg_exit_1_blank", .fault = "remind_missing_arg_exit_1_blank"},

      // Every command.
      {.label = "stderr_chatter", .fault = "stderr_chatter"},
      {.label = "flood_before_reading", .fault = "flood_before_reading"},
      // Past the cap the tool is stopped and the case fails naming the stream and the cap.
      // (Below it everything is held: flood_50mb_blanks has a test of its own, on one case.)
      {.label = "flood_endless_stdout", .fault = "flood_endless_stdout",
       .failures = output_limit_failures("stdout")},
      {.label = "flood_endless_stderr", .fault = "flood_endless_stderr",
       .failures = output_limit_failures("stderr")},
      {.label = "killed_by_signal", .fault = "killed_by_signal",
       .failures = joined(failed_hook_exit(killed_status, "kiv: about to be killed\n"), {
           {remind_semver, equality("non-semver arg must exit 1; stderr=kiv: about to be killed\n", "-1", "1")},
           {remind_rollback, "exit non-zero: " + std::string(killed_status)}})},

      // Where the tool is, and how it is started.
      {.label = "tool_missing", .how = setup::tool_missing,
       .failures = every_case(R"(kiv binary must be built: IoError { operation: "locate program", path: "{rundir}/no-such-kiv", code: 2, message: "No such file or directory" })")},
      {.label = "tool_not_executable", .how = setup::tool_not_executable,
       .failures = spawn_failures(not_executable)},
      {.label = "suite_alone", .how = setup::suite_alone,
       .failures = every_case(std::string(unset_variable) +
                              "hint: TALLY_BIN_EXE_<name> variables are only set for suites that "
                              "drive a built program from outside")},
      {.label = "suite_alone_others", .how = setup::suite_alone_others,
       .failures = every_case(std::string(unset_variable) +
                              R"(program paths are set for: "alpha", "beta")")},
      {.label = "deps_layout", .how = setup::deps_layout, .fault = "two_rows", .failures = {
           {floor_case, equality("exactly one version-change row expected", "2", "1")}}},
      {.label = "runner_wrapper", .how = setup::runner_wrapper, .fault = "two_rows", .failures = {
           {floor_case, equality("exactly one version-change row expected", "2", "1")}}},
      {.label = "runner_missing", .how = setup::runner_missing,
       .failures = spawn_failures(missing_wrapper)},
      {.label = "tmpdir_missing", .how = setup::tmpdir_missing,
       .failures = every_case(R"(called `unwrap` on an error result: IoError { operation: "find the temporary directory", path: "{rundir}/no-such-tmp", code: 2, message: "No such file or directory" })")},
  };
}

// ---- expanding and checking a row ------------------------------------------------------


// The block that fault_kiv queues under `f` for a transition to 1.10.10, with the sandbox
// hole where the plugin root would be expanded.
std::string expected_block(faults::fault f, std::string_view changelog, std::string old_version) {
  const auto entries = faults::parse_changelog(changelog);
  const faults::transition t{
      .old_version = old_version,
      .new_version = "1.10.10",
      .raw_steps = faults::count_steps(entries, *faults::parse_dotted(old_version),
                                       *faults::parse_dotted("1.10.10"), faults::step_bounds_for(f)),
      .old_date = faults::date_of(entries, old_version),
      .new_date = faults::date_of(entries, "1.10.10"),
      .plugin_root = "{sandbox}",
  };
  return faults::render_block(t, faults::block_options_for(f));
}

std::string expand(std::string text, faults::fault f, const fs::path& run_dir) {
  const std::pair<std::string_view, std::string> bodies[] = {
      {"{rundir}", run_dir.string()},
      {"{tool}", tool_exe.string()},
      {"{body_multi}", expected_block(f, faults::standard_changelog, "1.10.5")},
      {"{body_floor}", expected_block(f, faults::floor_changelog, "1.10.9")},
      {"{body}", expected_block(f, faults::standard_changelog, "1.10.9")},
  };
  for (const auto& [token, body] : bodies) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + body.size())) {
      text.replace(at, token.size(), body);
    }
  }
  return text;
}

// Runs the suite for `row` and checks verdicts, texts, counts, status and frame guarantees.
void check_row(const fault_row& row) {
  const auto f = faults::parse_fault(row.fault);
  ASSERT_TRUE(f.has_value()) << "unknown fault " << row.fault;

  const faults::suite_run run;
  faults::suite_settings settings{
      .suite = suite_exe, .project_root = project_root, .args = {"--test-threads", "8"}, .env = {}};
  switch (row.how) {
    case setup::fault:
      settings.env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string(), "KIV_FAULT=" + std::string(row.fault)};
      if (!row.trace.empty()) settings.env.emplace_back("VERSION_CHANGELOG_VERBOSE=1");
      break;
    case setup::tool_missing:
      settings.env = {"TALLY_BIN_EXE_kiv=" + (run.dir() / "no-such-kiv").string()};
      break;
    case setup::tool_not_executable: {
      const fs::path tool = run.dir() / "kiv-not-executable";
      fs::copy_file(tool_exe, tool);
      fs::permissions(tool, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
      settings.env = {"TALLY_BIN_EXE_kiv=" + tool.string()};
      break;
    }
    case setup::suite_alone:
    case setup::suite_alone_others: {
      fs::create_directory(run.dir() / "alone");
      settings.suite = run.dir() / "alone" / suite_exe.filename();
      fs::copy_file(suite_exe, settings.suite);
      if (row.how == setup::suite_alone_others) {
        settings.env = {"TALLY_BIN_EXE_beta=/opt/beta", "TALLY_BIN_EXE_alpha=/opt/alpha"};
      }
      break;
    }
    case setup::deps_layout:
      fs::create_directory(run.dir() / "deps");
      settings.suite = run.dir() / "deps" / suite_exe.filename();
      fs::copy_file(suite_exe, settings.suite);
      fs::copy_file(tool_exe, run.dir() / "kiv");
      settings.env = {"KIV_FAULT=" + std::string(row.fault)};
      break;
    case setup::runner_wrapper:
      settings.env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string(),
                      "TALLY_RUNNER=/usr/bin/env KIV_FAULT=" + std::string(row.fault)};
      break;
    case setup::runner_missing:
      settings.env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string(),
                      "TALLY_RUNNER=" + (run.dir() / "no-such-wrapper").string()};
      break;
    case setup::tmpdir_missing:
      settings.env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string(),
                      "TMPDIR=" + (run.dir() / "no-such-tmp").string()};
      break;
  }

  const auto outcome = run.run(settings);
  ASSERT_FALSE(outcome.timed_out) << "the suite did not finish; stdout so far:\n" << outcome.out;
  const auto report = faults::parse_pretty_report(outcome.out);
  ASSERT_TRUE(report.has_value()) << report.error() << "\nstdout:\n" << outcome.out << "\nstderr:\n" << outcome.err;

  std::map<std::string, std::string, std::less<>> expected;
  for (const auto& failure : row.failures) {
    ASSERT_TRUE(expected.emplace(std::string(failure.case_name), expand(failure.text, *f, run.dir())).second)
        << "case listed twice: " << failure.case_name;
  }

  EXPECT_EQ(report->running, 16U);
  EXPECT_EQ(report->verdicts.size(), 16U) << "verdict lines:\n" << outcome.out;
  for (const auto name : all_cases) {
    const auto verdict = report->verdicts.find(std::string(name));
    if (verdict == report->verdicts.end()) {
      ADD_FAILURE() << "no verdict line for " << name;
      continue;
    }
    const auto want = expected.find(name);
    if (want == expected.end()) {
      const auto captured = report->captured.find(std::string(name));
      EXPECT_TRUE(verdict->second) << name << " failed but must pass; its output:\n"
                                   << (captured == report->captured.end() ? "" : captured->second);
      continue;
    }
    if (verdict->second) {
      ADD_FAILURE() << name << " passed but must fail with:\n" << want->second;
      continue;
    }
    const auto captured = report->captured.find(std::string(name));
    if (captured == report->captured.end()) {
      ADD_FAILURE() << name << " failed without captured output";
      continue;
    }
    std::string_view report_text = captured->second;
    if (!row.trace.empty()) {
      const std::size_t report_at = report_text.find("\nthread '" + std::string(name) + "' (");
      if (report_at == std::string_view::npos) {
        ADD_FAILURE() << name << ": no failed-check report\ncaptured:\n" << captured->second;
        continue;
      }
      const std::string_view trace = report_text.substr(0, report_at);
      EXPECT_TRUE(faults::text_pattern(expand(row.trace, *f, run.dir()), run.temp_dir().string())
                      .matches(trace))
          << name << "\n--- expected trace (pattern) ---\n" << row.trace << "\n--- actual ---\n"
          << trace;
      report_text.remove_prefix(report_at);
    }
    const auto message = faults::failure_message(report_text, name, suite_source);
    if (!message) {
      ADD_FAILURE() << name << ": " << message.error() << "\ncaptured:\n" << captured->second;
      continue;
    }
    EXPECT_TRUE(faults::text_pattern(want->second, run.temp_dir().string()).matches(*message))
        << name << "\n--- expected (pattern) ---\n" << want->second << "\n--- actual ---\n" << *message;
  }

  const auto failed = static_cast<std::uint32_t>(expected.size());
  const faults::summary_counts counts{
      .ok = failed == 0, .passed = 16 - failed, .failed = failed, .ignored = 0, .measured = 0, .filtered_out = 0};
  EXPECT_EQ(report->summary, counts) << outcome.out;
  // The backtrace hint follows the run's first failed-check report, and no other.
  std::size_t hints = 0;
  for (std::size_t at = outcome.out.find(backtrace_hint); at != std::string::npos;
       at = outcome.out.find(backtrace_hint, at + 1)) {
    ++hints;
  }
  EXPECT_EQ(hints, failed == 0 ? 0U : 1U) << outcome.out;
  EXPECT_EQ(outcome.exit_code, failed == 0 ? 0 : 101) << "stderr:\n" << outcome.err;

  // Frame guarantees, whatever failed.
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{}) << "sandboxes left in TMPDIR";
  EXPECT_EQ(faults::first_overlap(run.tool_runs()), "") << "two tool runs overlapped";
}

class fault_table : public ::testing::TestWithParam<fault_row> {};

TEST_P(fault_table, each_case_gets_its_verdict_and_text) { check_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(rows, fault_table, ::testing::ValuesIn(fault_rows()),
                         [](const ::testing::TestParamInfo<fault_row>& row) {
                           return std::string(row.param.label);
                         });

// Every fault of the catalogue has its row (or its own test below), so a fault added without
// one shows up here.
TEST(fault_catalogue, every_fault_has_a_row) {
  const auto rows = fault_rows();
  for (const auto& info : faults::all_faults()) {
    const bool covered = info.id == faults::fault::grandchild_holds_pipes ||
                         info.id == faults::fault::flood_50mb_blanks ||
                         std::any_of(rows.begin(), rows.end(), [&](const fault_row& row) {
                           return row.how == setup::fault && row.fault == info.name;
                         });
    EXPECT_TRUE(covered) << "no row for fault " << info.name;
  }
}

}  // namespace

// ---- the frame, watched from outside ----------------------------------------------------

struct env_call {
  std::uint64_t ns = 0;
  long process = 0;
  long thread = 0;
  std::string verb;   // "set" or "unset"
  std::string name;
  std::string value;  // for "set"
};

std::vector<env_call> read_env_log(const fs::path& log) {
  std::vector<env_call> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    env_call call;
    std::string assignment;
    fields >> call.ns >> call.process >> call.thread >> call.verb;
    std::getline(fields >> std::ws, assignment);
    const std::size_t equals = assignment.find('=');
    call.name = assignment.substr(0, equals);
    if (equals != std::string::npos) call.value = assignment.substr(equals + 1);
    calls.push_back(std::move(call));
  }
  // Frames follow each other within a process; worker processes run theirs side by side.
  std::stable_sort(calls.begin(), calls.end(),
                   [](const env_call& a, const env_call& b) { return a.process < b.process; });
  return calls;
}

std::string describe(const env_call& call) {
  return call.verb + " " + call.name + (call.verb == "set" ? "=" + call.value : "");
}

// With the three variables set (or unset) to outer values, the suite runs a fault under which
// thirteen cases fail. The preloaded probe logs every change the suite makes to them: each of
// the 16 frames (one per case: the malformed-sentinel case stops after its first) must set
// them in order and restore exactly the outer values in order, on one thread, one frame after
// the other within each process (worker processes run theirs side by side); and each tool run
// must lie inside a frame, between its settings and its restores.
class frame_from_outside : public ::testing::TestWithParam<std::string_view> {};

TEST_P(frame_from_outside, restores_the_environment_after_each_frame_and_never_overlaps) {
  const faults::suite_run run;
  const fs::path log = run.dir() / "env.log";
  std::string asan_options = "verify_asan_link_order=0";
  if (const char* outer = std::getenv("ASAN_OPTIONS")) asan_options = std::string(outer) + ":" + asan_options;
  const faults::suite_settings settings{
      .suite = suite_exe,
      .project_root = project_root,
      .args = {"--test-threads", std::string(GetParam())},
      .env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string(), "KIV_FAULT=exit_nonzero",
              "QRN_HOME=/outer/home", "QRN_OVERRIDE_PKG_VERSION=outer-version",
              std::string("LD_PRELOAD=") + FAULTS_PROBE_LIB, "FRAME_PROBE_LOG=" + log.string(),
              "ASAN_OPTIONS=" + asan_options},
  };
  const auto outcome = run.run(settings);
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_EQ(outcome.exit_code, 101) << outcome.out << outcome.err;

  const auto calls = read_env_log(log);
  std::string trace;
  for (const auto& call : calls) trace += std::to_string(call.thread) + " " + describe(call) + "\n";
  ASSERT_EQ(calls.size(), 16U * 6U) << "expected six changes per frame; the changes:\n" << trace;
  const faults::text_pattern sandbox("{sandbox}", run.temp_dir().string());
  struct frame_span {
    std::uint64_t set = 0;
    std::uint64_t restored = 0;
  };
  std::vector<frame_span> frames;
  std::size_t without_version = 0;
  for (std::size_t at = 0; at < calls.size(); at += 6) {
    const env_call* c = &calls[at];
    SCOPED_TRACE("frame " + std::to_string(at / 6) + " starting with " + describe(c[0]));
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(c[i].thread, c[0].thread) << "a frame spans threads";
    EXPECT_EQ(c[0].verb + c[0].name, "setQRN_HOME");
    EXPECT_TRUE(sandbox.matches(c[0].value)) << c[0].value;
    EXPECT_EQ(describe(c[1]), "set CLAUDE_PLUGIN_ROOT=" + c[0].value);
    if (c[2].verb == "unset") {
      EXPECT_EQ(describe(c[2]), "unset QRN_OVERRIDE_PKG_VERSION");
      ++without_version;
    } else {
      EXPECT_EQ(describe(c[2]), "set QRN_OVERRIDE_PKG_VERSION=1.10.10");
    }
    EXPECT_EQ(describe(c[3]), "set QRN_HOME=/outer/home");
    EXPECT_EQ(describe(c[4]), "unset CLAUDE_PLUGIN_ROOT");
    EXPECT_EQ(describe(c[5]), "set QRN_OVERRIDE_PKG_VERSION=outer-version");
    frames.push_back({c[2].ns, c[3].ns});
  }
  EXPECT_EQ(without_version, 2U) << "the two reminder cases run without a version";

  const auto tools = run.tool_runs();
  EXPECT_EQ(tools.size(), 16U);
  for (const auto& tool : tools) {
    const bool inside = std::any_of(frames.begin(), frames.end(), [&](const frame_span& frame) {
      return frame.set <= tool.start && tool.end <= frame.restored;
    });
    EXPECT_TRUE(inside) << "a tool run [" << tool.start << ", " << tool.end << "] outside every frame";
  }
  EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(threads, frame_from_outside, ::testing::Values("1", "8"),
                         [](const ::testing::TestParamInfo<std::string_view>& threads) {
                           return "threads_" + std::string(threads.param);
                         });

// ---- the advisory reference comparison ---------------------------------------------------

// fault_kiv's block holds every required element but is worded unlike the reference copy, so
// the reference case passes with the differs-note, which names the copy it compared against:
// run from the project root, the relative path as always; run from elsewhere, the copy in the
// source tree the suite was built from; with the source tree's copy out of sight, the copy
// installed beside the suite, or, with none anywhere, the missing-note on the relative path.
// The note goes to the case's captured output, shown with --show-output.
enum class reference_setup {
  project_root,        // run from the project root
  elsewhere,           // run from a scratch directory
  installed_only,      // the suite in DIR/bin, a copy in DIR/share/version_changelog, run from
                       // DIR, the source tree's fixtures hidden
  nowhere,             // run from a scratch directory, the source tree's fixtures hidden
};

struct note_row {
  std::string_view label;
  reference_setup how;
  std::string note;  // after "NOTE: reference file at ", {rundir} for the scratch directory
};

std::ostream& operator<<(std::ostream& out, const note_row& row) { return out << row.label; }

constexpr std::string_view regenerate_note =
    ". Regenerate via `cmake --build build --target kiv_tests && build/bin/kiv_tests --ignored "
    "--exact --no-capture print_canonical_block_reason_for_reference`.\n";

// Runs `suite ARGS...` in a private mount namespace in which the source tree's fixtures folder
// shows an empty folder; nothing when this machine does not allow that.
std::optional<std::vector<std::string>> with_fixtures_hidden(const fs::path& empty) {
  const fs::path fixtures = project_root / "tests" / "fixtures";
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) return std::nullopt;
  return std::vector<std::string>{
      "-m", "--propagation", "private", "sh", "-c",
      "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", empty.string(), fixtures.string()};
}

class reference_note : public ::testing::TestWithParam<note_row> {};

TEST_P(reference_note, reference_case_passes_with_its_note) {
  const faults::suite_run run;
  const auto& row = GetParam();
  faults::suite_settings settings{
      .suite = suite_exe,
      .project_root = row.how == reference_setup::project_root ? project_root : run.dir(),
      .args = {"--show-output", "--exact", std::string(block_reason)},
      .env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string()},
  };
  if (row.how == reference_setup::installed_only || row.how == reference_setup::nowhere) {
    fs::create_directory(run.dir() / "empty");
    auto hidden = with_fixtures_hidden(run.dir() / "empty");
    if (!hidden) GTEST_SKIP() << "no private mount namespace here (unshare -m)";
    fs::path suite = suite_exe;
    if (row.how == reference_setup::installed_only) {
      fs::create_directories(run.dir() / "bin");
      fs::create_directories(run.dir() / "share" / "version_changelog");
      suite = run.dir() / "bin" / "version_changelog";
      fs::copy_file(suite_exe, suite);
      fs::copy_file(project_root / "tests/fixtures/version_changelog_block_reference.txt",
                    run.dir() / "share/version_changelog/version_changelog_block_reference.txt");
    }
    hidden->push_back(suite.string());
    hidden->insert(hidden->end(), settings.args.begin(), settings.args.end());
    settings.suite = "/usr/bin/unshare";
    settings.args = std::move(*hidden);
  }
  const auto outcome = run.run(settings);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  const auto report = faults::parse_pretty_report(outcome.out);
  ASSERT_TRUE(report.has_value()) << report.error() << "\n" << outcome.out;
  const auto captured = report->captured.find(std::string(block_reason));
  ASSERT_NE(captured, report->captured.end()) << outcome.out;
  std::string note = row.note;
  if (const auto at = note.find("{rundir}"); at != std::string::npos) {
    note.replace(at, 8, run.dir().string());
  }
  EXPECT_EQ(captured->second, "NOTE: reference file at " + note + std::string(regenerate_note));
}

INSTANTIATE_TEST_SUITE_P(
    notes, reference_note,
    ::testing::Values(
        note_row{"from_the_project_root", reference_setup::project_root,
                 "tests/fixtures/version_changelog_block_reference.txt differs from live output"},
        note_row{"from_elsewhere_the_source_tree", reference_setup::elsewhere,
                 (project_root / "tests/fixtures/version_changelog_block_reference.txt").string() +
                     " differs from live output"},
        note_row{"beside_the_installed_suite", reference_setup::installed_only,
                 "{rundir}/share/version_changelog/version_changelog_block_reference.txt differs "
                 "from live output"},
        note_row{"nowhere", reference_setup::nowhere,
                 "tests/fixtures/version_changelog_block_reference.txt missing"}),
    [](const ::testing::TestParamInfo<note_row>& row) { return std::string(row.param.label); });

// ---- a tool that leaves a process holding its pipes --------------------------------------

// The tool exits at once, but a process it started keeps stdout and stderr open for 20 s. The
// case must still end soon after the tool (the run is killed at 15 s, well before the
// grandchild lets go) and pass, with a note on its output that says why reading stopped.
TEST(grandchild, holding_the_pipes_does_not_hold_the_case) {
  const faults::suite_run run;
  const faults::suite_settings settings{
      .suite = suite_exe,
      .project_root = project_root,
      .args = {"--show-output", "--exact", std::string(remind_missing)},
      .env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string(), "KIV_FAULT=grandchild_holds_pipes"},
      .deadline = std::chrono::seconds(15),
  };
  const auto outcome = run.run(settings);
  // End the grandchildren now rather than in 20 s, whatever the verdict.
  std::ifstream pids(run.stamp_file().string() + ".grandchildren");
  for (pid_t pid = 0; pids >> pid;) ::kill(pid, SIGKILL);

  ASSERT_FALSE(outcome.timed_out) << "the case waited for the grandchild";
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  const auto report = faults::parse_pretty_report(outcome.out);
  ASSERT_TRUE(report.has_value()) << report.error() << "\n" << outcome.out;
  const auto captured = report->captured.find(std::string(remind_missing));
  ASSERT_NE(captured, report->captured.end()) << outcome.out;
  EXPECT_EQ(captured->second, "note: `" + tool_exe.string() +
                                  " version-remind` ended, but a process it started kept its "
                                  "output pipes open; stopped reading 1000 ms after the tool ended\n");
}

// ---- what verbose mode and the capture cap leave alone -----------------------------------

// With VERSION_CHANGELOG_VERBOSE=1 a run in which nothing fails looks as before: even with
// --show-output, no case shows a trace (only the reference case its note).
TEST(verbose, a_run_without_failures_shows_no_trace) {
  const faults::suite_run run;
  const faults::suite_settings settings{
      .suite = suite_exe,
      .project_root = project_root,
      .args = {"--show-output"},
      .env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string(), "VERSION_CHANGELOG_VERBOSE=1"},
  };
  const auto outcome = run.run(settings);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  const auto report = faults::parse_pretty_report(outcome.out);
  ASSERT_TRUE(report.has_value()) << report.error() << "\n" << outcome.out;
  EXPECT_EQ(report->captured.size(), 1U) << outcome.out;
  EXPECT_FALSE(outcome.out.contains("tool run (")) << outcome.out;
}

// 50 MB of blanks on stdout in one case: quiet, so the case passes, and the suite holds the
// stream once: its peak memory stays under twice the flood. (Not under a sanitizer, whose
// shadow memory and quarantine are a cost of their own; the suite is built like this test.)
TEST(flood, below_the_cap_the_stream_is_held_once) {
  const faults::suite_run run;
  const faults::suite_settings settings{
      .suite = suite_exe,
      .project_root = project_root,
      .args = {"--exact", std::string(sentinel_equal)},
      .env = {"TALLY_BIN_EXE_kiv=" + tool_exe.string(), "KIV_FAULT=flood_50mb_blanks"},
  };
  const auto outcome = run.run(settings);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(outcome.max_rss_kib, 2 * 50'000'000 / 1024) << "peak resident memory of the suite";
#endif
}
