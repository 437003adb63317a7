// The version_changelog suite: sixteen cases that run `kiv` as a child process in a throw-away
// home and check what it leaves behind (exit status, stdout, the last-seen sentinel, the rows
// of a perch's spool). Each case takes ENV_LOCK, then its Sandbox, then its EnvGuard, and
// releases them in reverse when it ends, by returning or by a failed check.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tally/tally.hpp"
#include "version_changelog/changelog.hpp"
#include "version_changelog/env_guard.hpp"
#include "version_changelog/env_lock.hpp"
#include "version_changelog/file_io.hpp"
#include "version_changelog/perch.hpp"
#include "version_changelog/reference_copy.hpp"
#include "version_changelog/run_captured.hpp"
#include "version_changelog/sandbox.hpp"
#include "version_changelog/sentinel.hpp"
#include "version_changelog/spool.hpp"
#include "version_changelog/text.hpp"
#include "version_changelog/tool_command.hpp"

namespace fs = std::filesystem;
using version_changelog::ENV_LOCK;
using version_changelog::EnvGuard;
using version_changelog::Sandbox;
using version_changelog::ToolCommand;
using version_changelog::ToolOutput;
using version_changelog::count_version_change_rows;
using version_changelog::hook_idle_command;
using version_changelog::is_quiet;
using version_changelog::last_version_change_body;
using version_changelog::locate_tool;
using version_changelog::make_live_perch;
using version_changelog::make_perch;
using version_changelog::read_sentinel;
using version_changelog::run_captured;
using version_changelog::write_changelog;
using version_changelog::write_raw_sentinel;
using version_changelog::write_sentinel;

namespace {

// Seeds a home with some mix of perch, changelog and sentinel, runs the tool once in it, and then
// reads the sentinel and the spool back from disk. A sentinel that names an older version should
// lead to one queued block and a sentinel moved to the installed version; where a guard applies or
// no perch exists, both should stay as they were. The version-remind cases use a separate builder
// and look at the sentinel, the exit status or stderr. The table at the end collects the cases,
// and main hands it to tally.
constexpr std::string_view installed_version = "1.10.10";
// As text, "1.10.9" sorts after "1.10.10", because '9' is greater than '1'. The pair therefore
// also tells a comparison by number from a comparison by characters.
constexpr std::string_view older_version = "1.10.9";
constexpr std::string_view agent_id = "test-kiv";
constexpr std::string_view session_payload = R"({"session_id":"test-session"})";

// A relative path, so which file it names depends on the folder it is resolved against;
// reference_places turns it into the list of candidates.
constexpr std::string_view reference_path = "tests/fixtures/version_changelog_block_reference.txt";
// Text for the two notes in the reference case; nothing here runs it.
constexpr std::string_view regenerate_reference =
    "cmake --build build --target kiv_tests && build/bin/kiv_tests --ignored --exact "
    "--no-capture print_canonical_block_reason_for_reference";

// Texts the reference block must hold, in the order they are checked.
constexpr std::array<std::string_view, 12> required_block_texts{
    "<qrn-version-changelog>",
    "</qrn-version-changelog>",
    "<old>1.10.9</old>",
    "<new>1.10.10</new>",
    "<step_count>1</step_count>",
    "<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>",
    "\"Yes, full changelog\"",
    "\"Yes, highlights only\"",
    "\"Skip\"",
    "read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md",
    "### BTS",
    "behind-the-scenes",
};

// Template tokens that must all have been filled in before the block is queued.
constexpr std::array<std::string_view, 5> template_tokens{
    "{old}", "{new}", "{step_count}", "{old_date}", "{new_date}",
};

// Runs `command` and ends the case when the tool cannot even be started or waited for.
ToolOutput run_tool(const ToolCommand& command, std::string_view what,
                    std::source_location where = std::source_location::current()) {
  // A non-zero exit is a normal result here and is left to the caller, because some cases expect
  // one. The default argument is evaluated at the call, so a failure points at the case and not at
  // this helper.
  return tally::expect(run_captured(command), what, where);
}

// The reminder command of the version-remind cases: unlike hook_idle_command it leaves
// CLAUDE_PLUGIN_ROOT, QRN_OVERRIDE_PKG_VERSION and the KIV_ variables as the suite holds them.
ToolCommand version_remind_command(const fs::path& home, std::optional<std::string_view> version,
                                   std::source_location where = std::source_location::current()) {
  // Both ways of failing, inside locate_tool or through the error it returns, report the caller's
  // position.
  ToolCommand command = tally::expect(locate_tool("kiv", where), "kiv binary must be built", where);
  command.arg("version-remind");
  // With no version the positional argument is left out altogether, not passed as an empty string;
  // the missing-argument case depends on that difference.
  if (version) command.arg(*version);
  // The three home variables all name the sandbox, so whichever of them the tool consults leads to
  // the throw-away home and not to the user's own.
  command.env("QRN_HOME", home.native())
      .env("HOME", home.native())
      .env("USERPROFILE", home.native())
      .env("QRN_TRAMPOLINE_GUARD", "1");
  return command;
}

// The perch directories under home/nestwick, in listing order. A missing or unlistable
// nestwick and entries that cannot be read or are no directories are passed over.
std::vector<fs::path> perch_directories(const fs::path& home) {
  std::vector<fs::path> perches;
  std::error_code ec;
  // The error_code form does not throw when nestwick is absent, which is a normal state for a home
  // without a perch.
  fs::directory_iterator entries(home / "nestwick", ec);
  if (ec) return perches;
  // increment(ec) stands in for ++, which would report a failed step by throwing. On an error the
  // walk ends and the directories found so far are returned.
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate code keeps a failed look at one entry apart from the error that ends the walk.
    // is_directory returns false on such a failure, so the entry is skipped.
    std::error_code status_ec;
    if (fs::is_directory(it->path(), status_ec)) perches.push_back(it->path());
  }
  return perches;
}

bool path_exists(const fs::path& path) {
  // With the error_code form, a path that cannot be examined counts as absent instead of throwing
  // out of the case.
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

TALLY_CASE(single_step_mismatch_emits_block, .kind = tally::case_kind::integration) {
  // Locals are destroyed in the reverse of their declaration, so the lock, declared first, is held
  // until the guard and the sandbox are gone. Moving it down would leave part of the set-up or the
  // clean-up outside the lock.
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  write_changelog(sandbox.path());
  write_sentinel(sandbox.path(), older_version);
  // The version goes to the child as QRN_OVERRIDE_PKG_VERSION, so the case chooses what counts as
  // installed, whatever version the binary was built as.
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT_MSG(output.status.success(), "exit non-zero: {}", tally::debug(output.status));
  const std::string& stdout_text = output.stdout_text();
  // Quiet means nothing but white space, so a lone newline on stdout still passes.
  TALLY_ASSERT_MSG(is_quiet(stdout_text),
                   "Stop hook must produce no stdout (transport changed to spool, "
                   "hotfix-260517-6om); got: {}",
                   stdout_text);
  // An absent spool, a damaged one and one without a matching row all read as no body, so this one
  // message covers each of those failures.
  const std::string body = tally::expect(last_version_change_body(sandbox.path(), agent_id),
                                         "version-change message must be in spool");
  TALLY_ASSERT_MSG(body.contains("<qrn-version-changelog>"), "got: {}", body);
  TALLY_ASSERT_MSG(body.contains("<old>1.10.9</old>"), "got: {}", body);
  TALLY_ASSERT_MSG(body.contains("<new>1.10.10</new>"), "got: {}", body);
  TALLY_ASSERT_MSG(body.contains("<step_count>1</step_count>"), "got: {}", body);
  // The block alone is not enough: a sentinel left at 1.10.9 would still differ from the installed
  // version at the next run.
  const std::string sentinel =
      tally::expect(read_sentinel(sandbox.path()), "sentinel must still exist");
  TALLY_ASSERT_MSG(sentinel.contains("1.10.10"),
                   "sentinel must be rewritten to NEW version; got: {}", sentinel);
}

TALLY_CASE(multi_step_mismatch_emits_block_with_step_count, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  write_changelog(sandbox.path());
  // From 1.10.5 the later versions up to and including the installed one are 1.10.6, 1.10.7,
  // 1.10.8, 1.10.9 and 1.10.10, which gives the step count of five checked below.
  write_sentinel(sandbox.path(), "1.10.5");
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT_MSG(output.status.success(), "exit non-zero: {}", tally::debug(output.status));
  const std::string& stdout_text = output.stdout_text();
  TALLY_ASSERT_MSG(is_quiet(stdout_text),
                   "Stop hook must produce no stdout (hotfix-260517-6om); got: {}", stdout_text);
  const std::string body = tally::expect(last_version_change_body(sandbox.path(), agent_id),
                                         "version-change message must be in spool");
  // The closing tag is part of the search, so a count that merely begins with 5, such as 50, does
  // not match.
  TALLY_ASSERT_MSG(body.contains("<step_count>5</step_count>"), "expected step_count=5; got: {}",
                   body);
}

TALLY_CASE(step_count_floors_to_one_when_changelog_missing_new_entry, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  // Only the old version has a section: nothing lies between old and new.
  tally::unwrap(version_changelog::write_file(
      sandbox.path() / "CHANGELOG.md",
      "# Changelog\n\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n"));
  // The sentinel names the one version the changelog does have. Counting sections newer than it
  // gives 0, although the version did change from 1.10.9 to 1.10.10.
  write_sentinel(sandbox.path(), older_version);
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT_MSG(output.status.success(), "exit non-zero: {}", tally::debug(output.status));
  const std::string body = tally::expect(last_version_change_body(sandbox.path(), agent_id),
                                         "version-change message must be in spool");
  TALLY_ASSERT_MSG(body.contains("<step_count>1</step_count>"),
                   "step_count must floor to 1 (defect 1); got: {}", body);
  // Checked apart from the line above, since a body holding both counts would satisfy that one.
  TALLY_ASSERT_MSG(!body.contains("<step_count>0</step_count>"),
                   "step_count must NEVER render 0 for a real transition; got: {}", body);
  // The body lookup returns the newest row alone, so it takes the count to reveal a second one.
  TALLY_ASSERT_EQ(count_version_change_rows(sandbox.path(), agent_id), std::int64_t{1},
                  "exactly one version-change row expected");
}

TALLY_CASE(kiv_message_lands_on_self_perch_spool, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  write_changelog(sandbox.path());
  write_sentinel(sandbox.path(), older_version);
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT(output.status.success());
  // Built from the same id the perch was made with, so a block queued under another name would not
  // be found here.
  const fs::path spool = version_changelog::spool_path(sandbox.path(), agent_id);
  // Checked before the body, because a missing database and a missing row look alike to
  // last_version_change_body. This tells the two failures apart.
  TALLY_ASSERT_MSG(path_exists(spool),
                   "spool DB must exist at {} (transport regression \u2014 hotfix-260517-6om)",
                   spool.native());
  const std::string body = tally::expect(last_version_change_body(sandbox.path(), agent_id),
                                         "version-change message must be in spool");
  TALLY_ASSERT_MSG(body.contains("<qrn-version-changelog>"), "got: {}", body);
  TALLY_ASSERT_MSG(body.contains("<old>1.10.9</old>"), "got: {}", body);
  TALLY_ASSERT_MSG(body.contains("<new>1.10.10</new>"), "got: {}", body);
  // The search stops before the end of the tag, so it matches whatever attributes might follow the
  // type.
  TALLY_ASSERT_MSG(!body.contains("<event type=\"init_signoff\""),
                   "version-change body must not match INIT_SIGNOFF envelope shape: {}", body);
}

TALLY_CASE(block_reason_matches_reference_invariants, .kind = tally::case_kind::integration) {
  // The perch has a name of its own here while the payload stays the same, so the block has to
  // arrive under the id the perch carries and not under the one used elsewhere.
  constexpr std::string_view perch_id = "reference-perch";
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), perch_id);
  write_changelog(sandbox.path());
  write_sentinel(sandbox.path(), older_version);
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  // stderr is part of the message because the sandbox goes away with the case, and the tool's own
  // words may be the one clue left.
  TALLY_ASSERT_MSG(output.status.success(), "kiv exited non-zero: {} stderr={}",
                   tally::debug(output.status), output.stderr_text());
  const std::string& stdout_text = output.stdout_text();
  TALLY_ASSERT_MSG(is_quiet(stdout_text),
                   "Stop hook must produce no stdout (hotfix-260517-6om); got: {}", stdout_text);
  const std::string reason = tally::expect(last_version_change_body(sandbox.path(), perch_id),
                                           "version-change body must be in spool");
  // A failed check ends the case, so the first absent text in the array's order is the one
  // reported. The full block is printed with it for comparison.
  for (const std::string_view required : required_block_texts) {
    TALLY_ASSERT_MSG(reason.contains(required),
                     "reason missing required substring: {}\nfull reason:\n{}", required, reason);
  }
  // The earlier loop cannot detect a leftover token, since the block may hold all the required
  // texts and still show one.
  for (const std::string_view token : template_tokens) {
    TALLY_ASSERT_MSG(!reason.contains(token),
                     "reason contains unsubstituted placeholder {} \u2014 fmt template "
                     "regression\nfull reason:\n{}",
                     token, reason);
  }

  // The reference copy is advisory: a missing or stale one is worth a note, never a failure.
  // Looked for from the current folder first (run from the project root, the relative path
  // names the checked-in copy), then in the source tree, then beside an installed suite.
  const auto places = version_changelog::reference_places(reference_path);
  // Both sides are trimmed before they are compared, so a final newline in the stored copy makes
  // no difference, while a change inside the block does.
  const auto reference = version_changelog::find_reference(places);
  if (!reference) {
    tally::eprint("NOTE: reference file at {} missing. Regenerate via `{}`.\n", reference_path,
                  regenerate_reference);
  } else if (version_changelog::trim_white_space(reference->text) !=
             version_changelog::trim_white_space(reason)) {
    // Prints the place where the copy was found, which need not be the relative path, since
    // several places are searched.
    tally::eprint("NOTE: reference file at {} differs from live output. Regenerate via `{}`.\n",
                  reference->shown, regenerate_reference);
  }
}

TALLY_CASE(first_install_silent_writes_sentinel, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  // No sentinel is written after this: its absence is what makes the run a first install. The
  // perch and the changelog are there, so the silence cannot be put down to either of them
  // missing.
  write_changelog(sandbox.path());
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  const std::string& stdout_text = output.stdout_text();
  const std::string& stderr_text = output.stderr_text();
  TALLY_ASSERT_MSG(output.status.success(), "exit non-zero: {} stderr={} stdout={}",
                   tally::debug(output.status), stderr_text, stdout_text);
  TALLY_ASSERT_MSG(is_quiet(stdout_text),
                   "first-install must produce empty stdout (hotfix-260517-6om); got stdout: {} "
                   "stderr: {}",
                   stdout_text, stderr_text);
  // A count is used because a row whose body is not readable text gives no body and yet is still
  // counted.
  TALLY_ASSERT_EQ(count_version_change_rows(sandbox.path(), agent_id), std::int64_t{0},
                  "first-install must not enqueue version-change rows");
  const auto sentinel = read_sentinel(sandbox.path());
  // Tested by hand and not with expect, so that the message can carry both output streams. The
  // dereference below relies on this check having ended the case when the value is absent.
  TALLY_ASSERT_MSG(sentinel.has_value(),
                   "sentinel must be created; perch dir exists? stderr={} stdout={}", stderr_text,
                   stdout_text);
  TALLY_ASSERT_MSG(sentinel->contains("1.10.10"),
                   "sentinel must contain current version; got: {}", *sentinel);
}

TALLY_CASE(sentinel_equal_no_emit, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  write_changelog(sandbox.path());
  write_sentinel(sandbox.path(), installed_version);
  // Read back from disk instead of being assumed, so the comparison covers the whole text exactly
  // as the helper wrote it.
  const std::string before = tally::unwrap(read_sentinel(sandbox.path()));
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT(output.status.success());
  const std::string& stdout_text = output.stdout_text();
  TALLY_ASSERT_MSG(is_quiet(stdout_text),
                   "match must produce no stdout (hotfix-260517-6om); got: {}", stdout_text);
  TALLY_ASSERT_EQ(count_version_change_rows(sandbox.path(), agent_id), std::int64_t{0},
                  "match must not enqueue a version-change row");
  const std::string after = tally::unwrap(read_sentinel(sandbox.path()));
  // Whole texts are compared, so a rewrite that keeps the version but changes anything else in the
  // file fails too.
  TALLY_ASSERT_EQ(before, after, "sentinel must be unchanged");
}

// Two complete frames, one after the other: the lock is free between them.
TALLY_CASE(malformed_sentinel_treated_as_first_install, .kind = tally::case_kind::integration) {
  {
    std::lock_guard lock(ENV_LOCK);
    const auto sandbox = tally::unwrap(Sandbox::create());
    const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
    make_perch(sandbox.path(), agent_id);
    write_changelog(sandbox.path());
    // Well-formed JSON whose version is not a version, so the tool has to reject the value and not
    // the syntax. The json delimiter is needed because the text itself contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    write_raw_sentinel(sandbox.path(), R"json({"version":"$(echo pwned)"})json");
    const auto command =
        hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
    const auto output = run_tool(command, "kiv hook-idle subprocess");

    TALLY_ASSERT(output.status.success());
    const std::string& stdout_text = output.stdout_text();
    TALLY_ASSERT_MSG(is_quiet(stdout_text),
                     "malformed sentinel must NOT trigger stdout (hotfix-260517-6om); got: {}",
                     stdout_text);
    // A row here would mean that the bad value had been taken for an older version and reported as
    // a change.
    TALLY_ASSERT_EQ(count_version_change_rows(sandbox.path(), agent_id), std::int64_t{0},
                    "malformed sentinel must not enqueue a version-change row");
    const std::string sentinel =
        tally::expect(read_sentinel(sandbox.path()), "sentinel must be rewritten");
    TALLY_ASSERT_MSG(sentinel.contains("1.10.10"),
                     "sentinel must be silently rewritten to current version; got: {}", sentinel);
    // Finding the new version is not enough, as the old text could have been kept beside it.
    TALLY_ASSERT_MSG(!sentinel.contains("$(echo pwned)"),
                     "rewritten sentinel must not retain garbage; got: {}", sentinel);
  }
  {
    // The braces end the first frame before this line; without them the thread would ask for a
    // lock it still holds. The new sandbox also matters, since the first one now contains a
    // repaired sentinel.
    std::lock_guard lock(ENV_LOCK);
    const auto sandbox = tally::unwrap(Sandbox::create());
    const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
    make_perch(sandbox.path(), agent_id);
    write_changelog(sandbox.path());
    // Not JSON at all, so this input fails one step earlier than the first, in the parsing. The
    // outcome must be the same.
    write_raw_sentinel(sandbox.path(), "not-json-at-all-just-garbage");
    const auto command =
        hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
    const auto output = run_tool(command, "kiv hook-idle subprocess");

    TALLY_ASSERT(output.status.success());
    const std::string& stdout_text = output.stdout_text();
    TALLY_ASSERT_MSG(is_quiet(stdout_text),
                     "malformed JSON sentinel must NOT trigger stdout (hotfix-260517-6om); got: {}",
                     stdout_text);
    TALLY_ASSERT_EQ(count_version_change_rows(sandbox.path(), agent_id), std::int64_t{0},
                    "malformed JSON sentinel must not enqueue a version-change row");
    const std::string sentinel =
        tally::expect(read_sentinel(sandbox.path()), "sentinel must be rewritten");
    // The starting text holds no version, so a match here can only come from a rewrite.
    TALLY_ASSERT_MSG(sentinel.contains("1.10.10"),
                     "sentinel must be silently rewritten to current version; got: {}", sentinel);
  }
}

TALLY_CASE(kiv_echo_commune_guard_skips_emission, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  write_changelog(sandbox.path());
  // Perch, changelog and sentinel are as in the case that does emit, which leaves the variable set
  // below as the difference that must stop the block.
  write_sentinel(sandbox.path(), older_version);
  const std::string before = tally::unwrap(read_sentinel(sandbox.path()));
  // Set after the builder removed it: the later change wins.
  const auto command = hook_idle_command(sandbox.path(), installed_version)
                           .env("KIV_ECHO_COMMUNE", "1")
                           .payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT(output.status.success());
  const std::string& stdout_text = output.stdout_text();
  TALLY_ASSERT_MSG(is_quiet(stdout_text), "guard must produce no stdout; got: {}", stdout_text);
  // A quiet stdout proves little by itself, because a run that does emit is quiet as well. The row
  // count and the sentinel are what show that the guard held.
  TALLY_ASSERT_EQ(count_version_change_rows(sandbox.path(), agent_id), std::int64_t{0},
                  "guard must skip spool enqueue");
  const std::string after = tally::unwrap(read_sentinel(sandbox.path()));
  TALLY_ASSERT_EQ(before, after,
                  "guard runs BEFORE mismatch check + sentinel write \u2014 sentinel must be "
                  "unchanged");
}

TALLY_CASE(no_perch_skips_emission, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  // No perch is made, and the payload below names no session either, so the tool has nothing to
  // tie the run to.
  write_changelog(sandbox.path());
  write_sentinel(sandbox.path(), older_version);
  const std::string before = tally::unwrap(read_sentinel(sandbox.path()));
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload("{}");
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT(output.status.success());
  const std::string& stdout_text = output.stdout_text();
  TALLY_ASSERT_MSG(is_quiet(stdout_text), "no-perch must produce no stdout; got: {}", stdout_text);
  // Whatever perch the tool may have made up, none of them may hold a version-change row.
  // The spool is looked up under the directory's own name, byte for byte: a name that is not
  // UTF-8, decoded with replacements, would name a perch that does not exist and hide the row.
  for (const fs::path& perch : perch_directories(sandbox.path())) {
    // native() passes the raw bytes on. The decoded form is used for the message alone, where it
    // only has to be readable.
    TALLY_ASSERT_EQ(count_version_change_rows(sandbox.path(), perch.filename().native()),
                    std::int64_t{0},
                    "no-perch case must not create any version-change spool row (found one at {})",
                    version_changelog::decode_lossy(perch.native()));
  }
  // An unchanged sentinel also keeps the mismatch on record, so a later run that does find a perch
  // can still report it.
  const std::string after = tally::unwrap(read_sentinel(sandbox.path()));
  TALLY_ASSERT_EQ(before, after, "sentinel must be unchanged when perch absent");
}

TALLY_CASE(stop_hook_active_skips_emission, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  write_changelog(sandbox.path());
  write_sentinel(sandbox.path(), older_version);
  const std::string before = tally::unwrap(read_sentinel(sandbox.path()));
  // The session id is the one from the emitting cases, so the flag is the single difference in the
  // payload.
  const auto command = hook_idle_command(sandbox.path(), installed_version)
                           .payload(R"({"session_id":"test-session","stop_hook_active":true})");
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT(output.status.success());
  const std::string& stdout_text = output.stdout_text();
  TALLY_ASSERT_MSG(is_quiet(stdout_text), "stop_hook_active must produce no stdout; got: {}",
                   stdout_text);
  // Sentinel and changelog would call for a block here, so a zero count shows that the flag was
  // heeded.
  TALLY_ASSERT_EQ(count_version_change_rows(sandbox.path(), agent_id), std::int64_t{0},
                  "stop_hook_active must short-circuit before spool enqueue (Pitfall 4)");
  const std::string after = tally::unwrap(read_sentinel(sandbox.path()));
  TALLY_ASSERT_EQ(before, after, "sentinel must be unchanged");
}

TALLY_CASE(stop_hook_produces_no_stdout_on_mismatch, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  make_perch(sandbox.path(), agent_id);
  write_changelog(sandbox.path());
  // The older sentinel is what gives the quiet stdout a meaning: the tool has something to report
  // in this run.
  write_sentinel(sandbox.path(), older_version);
  const auto command = hook_idle_command(sandbox.path(), installed_version).payload(session_payload);
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT(output.status.success());
  const std::string& stdout_text = output.stdout_text();
  TALLY_ASSERT_MSG(is_quiet(stdout_text),
                   "Stop hook must produce empty stdout on mismatch (hotfix-260517-6om "
                   "transport); got: {}",
                   stdout_text);
  const std::string sentinel = tally::unwrap(read_sentinel(sandbox.path()));
  // The sentinel began at 1.10.9, so finding 1.10.10 proves the run got as far as handling the
  // mismatch. Without this check, a tool that quit at once with status 0 would pass as well.
  TALLY_ASSERT(sentinel.contains("1.10.10"));
}

TALLY_CASE(echo_commune_does_not_spawn_when_version_block_fires, .kind = tally::case_kind::integration) {
  constexpr std::string_view live_id = "test-live";
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  // This case needs the live kind of perch: the block must win over the step that writes
  // .more-done, and with a plain perch the missing marker might have another cause.
  make_live_perch(sandbox.path(), live_id);
  write_changelog(sandbox.path());
  write_sentinel(sandbox.path(), older_version);
  const auto command = hook_idle_command(sandbox.path(), installed_version)
                           .payload(R"({"session_id":"test-session-live"})");
  const auto output = run_tool(command, "kiv hook-idle subprocess");

  TALLY_ASSERT_MSG(output.status.success(), "exit non-zero: {}", tally::debug(output.status));
  const std::string& stdout_text = output.stdout_text();
  TALLY_ASSERT_MSG(is_quiet(stdout_text),
                   "Stop hook must produce no stdout (hotfix-260517-6om); got: {}", stdout_text);
  // Comes before the marker checks on purpose. A missing marker says something about the order of
  // the two steps only once the block is known to have been queued.
  const std::string body = tally::expect(
      last_version_change_body(sandbox.path(), live_id),
      "expected version-change message in spool (mismatch present + perch resolved + sentinel "
      "mismatched)");
  TALLY_ASSERT_MSG(body.contains("<qrn-version-changelog>"), "got: {}", body);
  // For the id test-live this is nestwick/test-live-psyche/.more-done under the sandbox. A
  // companion folder that was never made reads as an absent marker, which is also a pass.
  const fs::path companion_marker =
      sandbox.path() / "nestwick" / (std::string(live_id) + "-psyche") / ".more-done";
  TALLY_ASSERT_MSG(!path_exists(companion_marker),
                   ".more-done was created at {} \u2014 version-block emission should have "
                   "early-returned BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)",
                   companion_marker.native());
  // Widens the check to whatever directories are there now, in case the marker was put under a
  // name other than the expected companion.
  for (const fs::path& perch : perch_directories(sandbox.path())) {
    const fs::path marker = perch / ".more-done";
    TALLY_ASSERT_MSG(!path_exists(marker), ".more-done found at {} \u2014 early-return on Emitted is broken",
                     marker.native());
  }
  const std::string sentinel = tally::expect(read_sentinel(sandbox.path()), "sentinel must exist");
  TALLY_ASSERT_MSG(sentinel.contains("1.10.10"),
                   "sentinel must be rewritten to NEW version on the mismatch path; got: {}",
                   sentinel);
}

TALLY_CASE(version_remind_rollback_round_trip, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), installed_version);
  // Starts at the installed version and then asks for an older one, so the command has to accept a
  // step backwards. Neither a perch nor a changelog is set up, and the run must succeed without
  // them.
  write_sentinel(sandbox.path(), installed_version);
  const auto command = version_remind_command(sandbox.path(), older_version);
  const auto output = run_tool(command, "kiv version-remind subprocess");

  TALLY_ASSERT_MSG(output.status.success(), "exit non-zero: {}", tally::debug(output.status));
  const std::string sentinel = tally::expect(read_sentinel(sandbox.path()), "sentinel must exist");
  // Stricter than the other sentinel checks: it pins the key and the spelling without blanks. The
  // closing quote keeps 1.10.90 from matching.
  TALLY_ASSERT_MSG(sentinel.contains("\"version\":\"1.10.9\""),
                   "sentinel rolled back to 1.10.9; got: {}", sentinel);
}

TALLY_CASE(version_remind_missing_arg_exits_nonzero, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), std::nullopt);
  // The empty optional makes the builder stop after the subcommand name, so the child sees
  // version-remind and nothing behind it.
  const auto command = version_remind_command(sandbox.path(), std::nullopt);
  const auto output = run_tool(command, "kiv version-remind subprocess");

  // Any failure status will do here, whereas the next case insists on 1. The two kinds of bad
  // input are told apart by that.
  TALLY_ASSERT_MSG(!output.status.success(),
                   "a missing positional VERSION argument must end with a non-zero exit (an error "
                   "from kiv's argument parser); got: {}",
                   tally::debug(output.status));
  // The wording is left open; what matters is that the user is told something.
  TALLY_ASSERT_MSG(!output.stderr_text().empty(),
                   "kiv's argument parser must print a usage or error text on stderr when "
                   "VERSION is missing");
}

TALLY_CASE(version_remind_non_semver_exits_1, .kind = tally::case_kind::integration) {
  std::lock_guard lock(ENV_LOCK);
  const auto sandbox = tally::unwrap(Sandbox::create());
  const EnvGuard guard(sandbox.path(), sandbox.path(), std::nullopt);
  // An argument is present this time, so the run gets past the missing-argument error and has to
  // fail on the value itself.
  const auto command = version_remind_command(sandbox.path(), "not-a-version");
  const auto output = run_tool(command, "kiv version-remind subprocess");

  const std::string& stderr_text = output.stderr_text();
  // code() holds no value for a child that ended without an exit code, for instance by a signal.
  // The -1 then makes the comparison fail with its message instead of throwing.
  TALLY_ASSERT_EQ(output.status.code().value_or(-1), 1, "non-semver arg must exit 1; stderr={}",
                  stderr_text);
  // Lowering the text first accepts SemVer, semver or SEMVER alike, so the capitals in the tool's
  // message may change freely.
  TALLY_ASSERT_MSG(version_changelog::ascii_lowercase(stderr_text).contains("semver"),
                   "stderr must mention `semver`; got: {}", stderr_text);
  // The case writes no sentinel itself, so one found here would have been made by the tool before
  // or in spite of the refusal.
  TALLY_ASSERT_MSG(!read_sentinel(sandbox.path()).has_value(),
                   "sentinel must not be written on validation failure");
}

namespace {

// Sorted by name; the static_assert below keeps it so.
constexpr std::array<const tally::CaseDescriptor*, 16> table{
    &block_reason_matches_reference_invariants_case,
    &echo_commune_does_not_spawn_when_version_block_fires_case,
    &first_install_silent_writes_sentinel_case,
    &kiv_echo_commune_guard_skips_emission_case,
    &kiv_message_lands_on_self_perch_spool_case,
    &malformed_sentinel_treated_as_first_install_case,
    &multi_step_mismatch_emits_block_with_step_count_case,
    &no_perch_skips_emission_case,
    &sentinel_equal_no_emit_case,
    &single_step_mismatch_emits_block_case,
    &step_count_floors_to_one_when_changelog_missing_new_entry_case,
    &stop_hook_active_skips_emission_case,
    &stop_hook_produces_no_stdout_on_mismatch_case,
    &version_remind_missing_arg_exits_nonzero_case,
    &version_remind_non_semver_exits_1_case,
    &version_remind_rollback_round_trip_case,
};
// Defining a case does not make it run, since main passes on this table and nothing else. A new
// case needs an entry at its place in the name order and a larger array size. An entry out of
// order stops the build here, and one beyond the size is a compile error too.
static_assert(tally::is_sorted_by_name(table));

}  // namespace

// The arguments are passed on as they came, so choosing and running cases is left to tally.
int main(int argc, char** argv) { tally::test_main(argc, argv, table); }
