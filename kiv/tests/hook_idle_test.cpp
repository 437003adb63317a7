// `kiv hook-idle` run as the agent host runs it: a child process with a payload on stdin.
// One table row per path and per kind of bad input, each checked for exit 0, a quiet
// stdout, the spool rows, the sentinel and the stderr line; then many hooks at once.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_test.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::testing::sandbox;
using kiv::testing::write_file;
using env_changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs hook-idle as a child process on a throwaway home and judges it by its traces: exit status,
// output streams, version-change rows in a spool, and the sentinel file. The main table starts
// each row from one working state, where the sentinel says 1.10.9 and the hook runs as 1.10.10,
// and lets the row's setup, payload or environment disturb it. The later cases build their own
// homes to check the companion's marker, many hooks racing for one reminder, and diagnostics that
// nobody reads.
constexpr std::string_view payload = R"({"session_id":"test-session"})";
constexpr std::string_view old_sentinel = R"({"version":"1.10.9"})";
constexpr std::string_view new_sentinel = R"({"version":"1.10.10"})";
// This and `absent` are markers, not file contents. They are told apart from real expectations by
// comparing text, so neither may equal a sentinel a row could expect.
constexpr std::string_view unchanged = "<unchanged>";
constexpr std::string_view absent = "<absent>";

struct scenario {
  std::string_view name;
  std::function<void(const sandbox&)> setup;  // after the perch, changelog and sentinel
  std::string payload_bytes;
  env_changes env;
  std::int64_t rows;           // version-change rows in test-kiv's spool afterwards
  std::string_view sentinel;   // exact content afterwards, or unchanged / absent
  std::string_view stderr_has; // empty: stderr must be empty
  // Empty means the body is not checked; the default lets most rows leave it out.
  std::string_view body_has = {};
};

void set_sentinel(const sandbox& box, std::string_view text) { write_file(box.sentinel(), text); }

// The views in the rows point at literals and constants that live as long as the program, so the
// returned vector is valid on its own. Payloads are owned strings because one is built at run
// time.
std::vector<scenario> scenarios() {
  const std::string p(payload);
  const auto noop = [](const sandbox&) {};
  // Two rules explain most expectations. The sentinel moves to the new version only when the
  // reminder is queued or there is none to queue, as after a first install or a downgrade; if the
  // spool cannot be used it stays at 1.10.9, so a later hook still sees the change. A sentinel
  // that cannot be understood gives no old version to compare with, so it is replaced without a
  // reminder. A changelog that is missing or too large does not block the reminder and only brings
  // the count down to 1.
  return {
      {"version change queues one row", noop, p, {}, 1, new_sentinel, "", "<step_count>1</step_count>"},
      {"equal sentinel writes nothing", [](const sandbox& b) { set_sentinel(b, new_sentinel); }, p, {}, 0, unchanged, ""},
      {"first install records the version", [](const sandbox& b) { fs::remove(b.sentinel()); }, p, {}, 0, new_sentinel, ""},
      {"downgrade records the running version",
       [](const sandbox& b) { set_sentinel(b, R"({"version":"2.0.0"})"); }, p, {}, 0, new_sentinel, ""},
      {"build metadata alone is no update",
       [](const sandbox& b) { set_sentinel(b, R"({"version":"1.10.10+other"})"); }, p, {}, 0, unchanged, ""},
      {"echo-commune child is guarded", noop, p, {{"KIV_ECHO_COMMUNE", "1"}}, 0, unchanged, ""},
      {"KIV_ECHO_COMMUNE other than 1 is no guard", noop, p, {{"KIV_ECHO_COMMUNE", "0"}}, 1, new_sentinel, ""},
      {"stop_hook_active is guarded", noop, R"({"session_id":"test-session","stop_hook_active":true})", {}, 0, unchanged, ""},
      {"payload without session", noop, "{}", {}, 0, unchanged, ""},
      {"session with no perch", noop, R"({"session_id":"other-session"})", {}, 0, unchanged, ""},
      {"session naming a path is only compared", noop, R"({"session_id":"../nestwick/test-kiv"})", {}, 0, unchanged, ""},
      // Bad input: reported on stderr, exit 0, nothing written that should not be.
      {"payload not JSON", noop, "session_id=test-session", {}, 0, unchanged, "payload is not valid JSON"},
      {"payload of wrong type", noop, R"({"session_id":["test-session"]})", {}, 0, unchanged, "must be a string"},
      {"payload too large", noop, std::string(2 * 1024 * 1024, ' '), {}, 0, unchanged, "larger than"},
      {"invalid running version", noop, p, {{"QRN_OVERRIDE_PKG_VERSION", "banana"}}, 0, unchanged, "semver"},
      {"broken info.json of another perch",
       [](const sandbox& b) {
         // The JSON stops in the middle of a member. "broken" sorts before "test-kiv", so a scan
         // in name order meets the bad registration before the one that matches, and must carry on
         // past it.
         fs::create_directories(b.perch_dir("broken"));
         write_file(b.perch_dir("broken") / "info.json", "{\"session_id\":");
       },
       p, {}, 1, new_sentinel, "info.json"},
      {"malformed sentinel is rewritten",
       [](const sandbox& b) { set_sentinel(b, R"x({"version":"$(echo pwned)"})x"); }, p, {}, 0, new_sentinel, "sentinel"},
      {"binary sentinel is rewritten",
       [](const sandbox& b) { set_sentinel(b, std::string("\x7f" "ELF\0\xff\xfe", 7)); }, p, {}, 0, new_sentinel, "sentinel"},
      {"huge sentinel is rewritten",
       [](const sandbox& b) { set_sentinel(b, std::string(100000, '{')); }, p, {}, 0, new_sentinel, "larger than"},
      {"sentinel of wrong shape is rewritten",
       [](const sandbox& b) { set_sentinel(b, R"({"version":[1,10,9]})"); }, p, {}, 0, new_sentinel, "must be a string"},
      {"sentinel that is a directory is left alone",
       [](const sandbox& b) {
         // The case has already written a sentinel file, which has to go before a directory can
         // take its name.
         fs::remove(b.sentinel());
         fs::create_directory(b.sentinel());
       }, p, {}, 0, absent, "is a directory"},
      {"lock cannot be taken",
       [](const sandbox& b) { fs::create_directory(b.home() / ".kiv-hook.lock"); }, p, {}, 0, unchanged, "lock"},
      {"spool not a database keeps the reminder pending",
       [](const sandbox& b) { write_file(b.perch_dir("test-kiv") / "spool.db", std::string(8192, 'x')); },
       p, {}, 0, unchanged, "spool"},
      {"spool of a newer schema keeps the reminder pending",
       [](const sandbox& b) { kiv::testing::run_sql(b.perch_dir("test-kiv") / "spool.db", "PRAGMA user_version = 7"); },
       p, {}, 0, unchanged, "schema version 7"},
      {"missing changelog still reminds, one step",
       [](const sandbox& b) { fs::remove(b.home() / "CHANGELOG.md"); }, p, {}, 1, new_sentinel, "CHANGELOG.md",
       "<step_count>1</step_count>"},
      {"CRLF changelog counts its releases",
       [](const sandbox& b) {
         // The sentinel is set back to 1.10.5 so that the expected count is 5, for 1.10.6 up to
         // 1.10.10. If the carriage returns kept headings from being recognised, the count would
         // fall to the floor of 1 and the row would fail.
         std::string crlf;
         for (const char c : kiv::testing::standard_changelog) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         write_file(b.home() / "CHANGELOG.md", crlf);
         set_sentinel(b, R"({"version":"1.10.5"})");
       },
       p, {}, 1, new_sentinel, "", "<step_count>5</step_count>"},
      {"huge changelog is not read",
       [](const sandbox& b) { write_file(b.home() / "CHANGELOG.md", std::string(5 * 1024 * 1024, '#')); },
       p, {}, 1, new_sentinel, "larger than", "<step_count>1</step_count>"},
  };
}

// The defaults are written first and the row's setup runs over them, so a setup can replace or
// delete any of them. The state to compare with is read between setup and run.
TALLY_CASE(hook_idle_paths_and_bad_input, .kind = tally::case_kind::integration) {
  for (const auto& s : scenarios()) {
    const sandbox box;
    box.add_perch("test-kiv", "test-session");
    write_file(box.home() / "CHANGELOG.md", kiv::testing::standard_changelog);
    set_sentinel(box, old_sentinel);
    s.setup(box);
    // Read after the setup, so "unchanged" means equal to what the setup left and not to the
    // default sentinel.
    const auto before = kiv::testing::read_file(box.sentinel());
    const auto spool = box.perch_dir("test-kiv") / "spool.db";
    // Some setups plant a spool.db themselves; without this flag the check below that no database
    // was created would fail for them.
    const bool had_spool = fs::exists(spool);

    const auto out = kiv::testing::run_hook(box.home(), s.payload_bytes, s.env);

    TALLY_ASSERT_EQ(out.exit_code, 0, "{}: stderr {}", s.name, out.err);
    TALLY_ASSERT_EQ(out.out, std::string(), "{}: stdout must stay empty", s.name);
    if (s.stderr_has.empty()) {
      TALLY_ASSERT_EQ(out.err, std::string(), "{}: stderr", s.name);
    } else {
      // The order of the two conditions matters: back() needs a non-empty string, and finding a
      // non-empty text first proves that there is one. The newline check makes sure the last
      // diagnostic line is complete.
      TALLY_ASSERT_MSG(out.err.find(s.stderr_has) != std::string::npos && out.err.back() == '\n',
                       "{}: stderr must say {:?}, got {:?}", s.name, s.stderr_has, out.err);
    }
    TALLY_ASSERT_EQ(kiv::testing::count_version_rows(spool), s.rows, "{}: rows", s.name);
    if (!s.body_has.empty()) {
      // A missing body becomes a visible placeholder, so the row fails on the search below with a
      // readable text.
      const auto body = kiv::testing::last_version_body(spool).value_or("<no body>");
      TALLY_ASSERT_MSG(body.find(s.body_has) != std::string::npos, "{}: body lacks {}:\n{}", s.name,
                       s.body_has, body);
    }
    // Where nothing is queued, no database is created either.
    if (s.rows == 0 && !had_spool) {
      TALLY_ASSERT_MSG(!fs::exists(spool), "{}: spool created though nothing was queued", s.name);
    }
    const auto after = kiv::testing::read_file(box.sentinel());
    if (s.sentinel == unchanged) {
      TALLY_ASSERT_EQ(after, before, "{}: sentinel must be unchanged", s.name);
    } else if (s.sentinel == absent) {
      // Asks for "no regular file" and not "nothing there", because the row that uses it leaves a
      // directory in that place.
      TALLY_ASSERT_MSG(!fs::is_regular_file(box.sentinel()), "{}: no sentinel file expected", s.name);
    } else {
      TALLY_ASSERT_EQ(after, std::optional<std::string>(s.sentinel), "{}: sentinel", s.name);
    }
  }
}

TALLY_CASE(hook_idle_echo_commune_only_when_nothing_queued, .kind = tally::case_kind::integration) {
  struct row {
    std::string_view name;
    std::string_view sentinel;  // empty: none
    std::string_view mode;
    bool marker;
  };
  // The marker needs both a perch in live mode and no reminder queued. The third row differs from
  // the first only in its sentinel, 1.10.9 against 1.10.10, and the fourth only in its mode, so
  // each condition is tested alone.
  constexpr row rows[] = {
      {"live perch, versions equal", new_sentinel, "live", true},
      {"live perch, first install", "", "live", true},
      {"live perch, version change", old_sentinel, "live", false},
      {"listener perch, versions equal", new_sentinel, "listen", false},
  };
  for (const auto& r : rows) {
    const sandbox box;
    box.add_perch("test-live", "test-session-live", r.mode);
    // The companion is found by name, the live perch's id with "-psyche" added, so the two ids
    // here must stay in step.
    box.add_perch("test-live-psyche", "test-session-psyche", "psyche");
    write_file(box.home() / "CHANGELOG.md", kiv::testing::standard_changelog);
    // Skipping the write leaves no sentinel file at all, which is what a first install looks like;
    // an empty file would be a different input.
    if (!r.sentinel.empty()) set_sentinel(box, r.sentinel);

    const auto out = kiv::testing::run_hook(box.home(), R"({"session_id":"test-session-live"})");
    TALLY_ASSERT_EQ(out.exit_code, 0, "{}", r.name);
    TALLY_ASSERT_EQ(out.out + out.err, std::string(), "{}: no output", r.name);
    TALLY_ASSERT_EQ(fs::exists(box.perch_dir("test-live-psyche") / ".more-done"), r.marker,
                    "{}: marker in the companion", r.name);
    TALLY_ASSERT_MSG(!fs::exists(box.perch_dir("test-live") / ".more-done"),
                     "{}: marker in the live perch itself", r.name);
  }
}

TALLY_CASE(hook_idle_many_at_once_queue_one_reminder, .kind = tally::case_kind::integration) {
  // Five agents stop together right after an update, ten hooks each.
  constexpr int agents = 5;
  // Keep this a multiple of `agents`, so that each session gets the same number of hooks.
  constexpr int hooks = 50;
  const sandbox box;
  for (int a = 0; a < agents; ++a) {
    box.add_perch("agent-" + std::to_string(a), "session-" + std::to_string(a));
  }
  write_file(box.home() / "CHANGELOG.md", kiv::testing::standard_changelog);
  set_sentinel(box, old_sentinel);

  std::vector<kiv::testing::child_process> running;
  // Room for all children is reserved up front, so adding one never moves those already running.
  running.reserve(hooks);
  // All hooks are started before the first wait. Waiting inside this loop would run them one after
  // another and nothing would compete.
  for (int i = 0; i < hooks; ++i) {
    // The sessions are dealt out in turn by i % agents: hooks 0, 5, ... 45 stop session-0, and
    // hook 7 stops session-2.
    running.emplace_back(kiv::testing::child_spec{
        .argv = {kiv::testing::kiv_binary(), "hook-idle"},
        .env = kiv::testing::hook_env(box.home()),
        .stdin_bytes = R"({"session_id":"session-)" + std::to_string(i % agents) + "\"}"});
  }
  for (auto& child : running) {
    const auto out = child.wait();
    TALLY_ASSERT_EQ(out.exit_code, 0, "stderr: {}", out.err);
    // The hooks that find the update already handled must be as silent as the one that queues the
    // reminder.
    TALLY_ASSERT_EQ(out.out + out.err, std::string());
  }
  // Which agent's hook comes first is left to the scheduler, so only the sum over all spools is
  // fixed.
  std::int64_t rows = 0;
  for (int a = 0; a < agents; ++a) {
    rows += kiv::testing::count_version_rows(box.perch_dir("agent-" + std::to_string(a)) / "spool.db");
  }
  TALLY_ASSERT_EQ(rows, std::int64_t{1}, "reminders queued across all agents");
  TALLY_ASSERT_EQ(kiv::testing::read_file(box.sentinel()), std::optional<std::string>(new_sentinel));
}

TALLY_CASE(hook_idle_finishes_when_nobody_reads_stderr, .kind = tally::case_kind::integration) {
  // Each row makes the hook write a diagnostic before (or instead of) its work on disk.
  struct row {
    std::string_view name;
    std::function<void(const sandbox&)> setup;
    std::string_view payload_bytes;
    std::int64_t rows;
    std::string_view sentinel;
  };
  // In the second row the complaint comes before the real work: a hook that died while writing it
  // would leave no row and the old sentinel.
  const row rows[] = {
      {"payload not JSON", [](const sandbox&) {}, "session_id=test-session", 0, old_sentinel},
      {"broken info.json of another perch, then a version change",
       [](const sandbox& b) {
         fs::create_directories(b.perch_dir("broken"));
         write_file(b.perch_dir("broken") / "info.json", "{\"session_id\":");
       },
       payload, 1, new_sentinel},
      {"malformed sentinel", [](const sandbox& b) { set_sentinel(b, "{\"version\":"); }, payload, 0,
       new_sentinel},
  };
  for (const auto& r : rows) {
    const sandbox box;
    box.add_perch("test-kiv", "test-session");
    write_file(box.home() / "CHANGELOG.md", kiv::testing::standard_changelog);
    set_sentinel(box, old_sentinel);
    r.setup(box);

    const auto out = kiv::testing::run_child({.argv = {kiv::testing::kiv_binary(), "hook-idle"},
                                              .env = kiv::testing::hook_env(box.home()),
                                              .stdin_bytes = std::string(r.payload_bytes),
                                              .stderr_unread = true});
    // Writing to a pipe that has no reader raises SIGPIPE, which ends a process by default. The
    // signal is checked before the exit code so that such a death is reported as what it is.
    TALLY_ASSERT_EQ(out.signal, 0, "{}: terminating signal", r.name);
    TALLY_ASSERT_EQ(out.exit_code, 0, "{}", r.name);
    TALLY_ASSERT_EQ(out.out, std::string(), "{}: stdout must stay empty", r.name);
    TALLY_ASSERT_EQ(kiv::testing::count_version_rows(box.perch_dir("test-kiv") / "spool.db"), r.rows,
                    "{}: rows", r.name);
    TALLY_ASSERT_EQ(kiv::testing::read_file(box.sentinel()), std::optional<std::string>(r.sentinel),
                    "{}: sentinel", r.name);
  }
}

}  // namespace
