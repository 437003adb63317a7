// What a case asks of the run while it runs, checked on programs run for real in both modes
// (supervised, and in-process with --force-run-in-process): exit expectations that hold and
// fail in each way, with the child's output kept out of the case's; scratch directories kept
// on failure and removed otherwise; one seed per run, from TALLY_SEED, the shuffle seed or
// chance; and skips in a file built without exceptions.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "supervised_run.hpp"

namespace {

namespace fs = std::filesystem;
using tally_tests::finished_run;
using tally_tests::run_directory;

class runtime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }
};

enum class mode { supervised, in_process };

std::string mode_name(mode m) { return m == mode::supervised ? "supervised" : "in-process"; }

// Runs `program` (by default the runtime suite) in the json form with every case's output
// shown.
finished_run run_suite(const run_directory& where, mode m, std::vector<std::string> args,
                       std::vector<std::string> env = {},
                       const char* program = TALLY_RUNTIME_SUITE) {
  std::vector<std::string> all{"-Z", "unstable-options", "--format", "json", "--show-output"};
  if (m == mode::in_process) all.push_back("--force-run-in-process");
  all.insert(all.end(), args.begin(), args.end());
  env.push_back("TALLY_UNSTABLE=1");
  return tally_tests::run_to_end(program, where, all, env);
}

// Runs the program of the harder endings (programs/runtime_endings.cpp) the same way.
finished_run run_endings(const run_directory& where, mode m, std::vector<std::string> args,
                         std::vector<std::string> env = {}) {
  return run_suite(where, m, std::move(args), std::move(env), TALLY_RUNTIME_ENDINGS_SUITE);
}

// The one verdict event of each case.
std::map<std::string, nlohmann::json> verdicts(const finished_run& run) {
  const auto report = tally_tests::read_json_report(run.out);
  EXPECT_TRUE(report.bad_lines.empty()) << run.out;
  std::map<std::string, nlohmann::json> out;
  for (const auto& [name, events] : report.verdicts) {
    EXPECT_EQ(events.size(), 1U) << name;
    if (!events.empty()) out[name] = events.front();
  }
  return out;
}

// The value after "PREFIX" on the line of `text` that starts with it.
std::optional<std::string> line_value(const std::string& text, const std::string& prefix) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, prefix.size(), prefix) == 0) {
      return text.substr(at + prefix.size(), end - at - prefix.size());
    }
    at = end + 1;
  }
  return std::nullopt;
}

const mode both_modes[] = {mode::supervised, mode::in_process};

// Exit expectations: each case's verdict and, for a failure, the failure text its report
// shows after the location line.
TEST_F(runtime, ExitExpectationsJudgeHowTheChildEnded) {
  struct row {
    const char* name;
    const char* event;
    std::string text;  // the failure's message; empty for a pass
  };
  const row rows[] = {
      {"exits_with_status", "ok", ""},
      {"exits_with_message", "ok", ""},
      {"exits_nonzero", "ok", ""},
      {"exits_killed_by_abort", "ok", ""},
      {"exits_output_stays_in_child", "ok", ""},
      {"exits_wrong_status", "failed",
       "assertion `::_exit(1)` exits failed\n expected: exited with status 3\n    ended: exited "
       "with status 1\n"},
      {"exits_signal_instead_of_status", "failed",
       "assertion `std::raise(SIGTERM)` exits failed\n expected: exited with status 0\n    "
       "ended: killed by signal 15 (SIGTERM)\n"},
      {"exits_statement_returns", "failed",
       "assertion `std::fflush(stdout)` exits failed\n expected: exited with a nonzero status\n"
       "    ended: returned without ending its process\n"},
      {"exits_statement_throws", "failed",
       "assertion `throw std::runtime_error(\"disk on fire\")` exits failed\n expected: exited "
       "with status 1\n    ended: threw an exception std::runtime_error: disk on fire\n"},
      {"exits_wrong_stderr", "failed",
       "exits failed: standard error did not contain \"bad input\"\n expected: exited with "
       "status 2\n    ended: exited with status 2\n   stderr: \"fatal: something else\\n\"\n"
       "   stdout: \"and on stdout\\n\"\n"},
      {"exits_after_much_output", "failed",
       "\n    ended: exited with status 3\n   stderr: \"" + std::string(4096, 'x') +
           "\" (2093056 more bytes)\n   stdout: \"" + std::string(4096, 'x') +
           "\" (2093056 more bytes)\n"},
      {"exits_nonzero_but_zero", "failed",
       "assertion `std::exit(0)` exits failed\n expected: exited with a nonzero status\n    "
       "ended: exited with status 0\n"},
  };
  for (const mode m : both_modes) {
    SCOPED_TRACE(mode_name(m));
    run_directory where;
    const finished_run run = run_suite(where, m, {"--test-threads=2", "exits_"});
    EXPECT_EQ(run.status, 101);
    const auto found = verdicts(run);
    EXPECT_EQ(found.size(), std::size(rows));
    for (const row& r : rows) {
      SCOPED_TRACE(r.name);
      const auto it = found.find(r.name);
      ASSERT_NE(it, found.end());
      EXPECT_EQ(it->second.value("event", ""), r.event);
      const std::string out = it->second.value("stdout", "");
      if (!r.text.empty()) {
        EXPECT_NE(out.find(r.text), std::string::npos) << out;
      }
      // Nothing the child wrote reaches the case's output but through a failure text.
      EXPECT_EQ(out.find("child stdout line"), std::string::npos) << out;
      EXPECT_EQ(out.find("child stderr line"), std::string::npos) << out;
    }
    EXPECT_EQ(found.at("exits_output_stays_in_child").value("stdout", ""),
              "case before the child\ncase after the child\n");
  }
}

// Sets TMPDIR for the scope (programs started meanwhile inherit it), and puts it back after.
class tmpdir_scope {
 public:
  explicit tmpdir_scope(const fs::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~tmpdir_scope() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  tmpdir_scope(const tmpdir_scope&) = delete;
  tmpdir_scope& operator=(const tmpdir_scope&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A failed case keeps its directory, files and all, and names it; a passing, expectedly
// failing or skipped case leaves nothing behind. In a worker, a thread the case started gets
// the case's directory; in-process such a thread runs no case and gets a failure.
TEST_F(runtime, ScratchDirectoriesAreKeptOnlyForFailures) {
  for (const mode m : both_modes) {
    SCOPED_TRACE(mode_name(m));
    run_directory where;
    const fs::path tmp = where.dir() / "tmp";
    fs::create_directory(tmp);
    finished_run run;
    {
      const tmpdir_scope scope(tmp);
      run = run_suite(where, m, {"--test-threads=2", "scratch_"});
    }
    EXPECT_EQ(run.status, 101);
    const auto found = verdicts(run);
    ASSERT_EQ(found.size(), 4U) << run.out;
    EXPECT_EQ(found.at("scratch_kept_on_failure").value("event", ""), "failed");
    EXPECT_EQ(found.at("scratch_removed_on_pass").value("event", ""), "ok");
    EXPECT_EQ(found.at("scratch_removed_on_expected_failure").value("event", ""), "ok");
    EXPECT_EQ(found.at("scratch_removed_on_skip").value("event", ""), "ignored");

    const std::string kept_out = found.at("scratch_kept_on_failure").value("stdout", "");
    const auto kept = line_value(kept_out, "scratch: ");
    ASSERT_TRUE(kept.has_value()) << kept_out;
    EXPECT_EQ(fs::path(*kept).parent_path(), tmp);
    EXPECT_TRUE(fs::path(*kept).filename().string().starts_with("tally-scratch_kept_on_failure-"));
    EXPECT_EQ(tally_tests::read_file(fs::path(*kept) / "data.txt"), "kept for a look\n");
    EXPECT_TRUE(kept_out.ends_with("\nnote: scratch directory kept: " + *kept + "\n")) << kept_out;
    const std::string thread_dir = m == mode::supervised ? "same" : "none";
    EXPECT_EQ(line_value(kept_out, "thread: "), thread_dir);

    const auto passed = line_value(found.at("scratch_removed_on_pass").value("stdout", ""),
                                   "scratch: ");
    ASSERT_TRUE(passed.has_value());
    EXPECT_FALSE(fs::exists(*passed));
    // Only the failed case's directory is left, whatever the others made.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp)) left.insert(entry.path().string());
    EXPECT_EQ(left, std::set<std::string>{*kept});
  }
}

// Every case of a run, on every worker, sees one seed; a failure of a case that used it
// names it, and a failure of one that did not says nothing of it.
TEST_F(runtime, OneSeedPerRunFromItsSource) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::optional<std::string> seed;  // nothing: chosen by chance
  };
  const row rows[] = {
      {"chance", {}, {}, std::nullopt},
      {"TALLY_SEED", {}, {"TALLY_SEED=12345"}, "12345"},
      {"TALLY_SEED at its largest", {}, {"TALLY_SEED=18446744073709551615"},
       "18446744073709551615"},
      {"--shuffle-seed", {"--shuffle-seed", "77"}, {}, "77"},
      {"TALLY_SHUFFLE_SEED", {}, {"TALLY_SHUFFLE_SEED=78"}, "78"},
      {"TALLY_SEED over --shuffle-seed", {"--shuffle-seed", "77"}, {"TALLY_SEED=5"}, "5"},
  };
  const std::vector<std::string> users{"seed_a", "seed_b", "seed_c", "seed_d",
                                       "seed_used_then_fails"};
  for (const mode m : both_modes) {
    for (const row& r : rows) {
      SCOPED_TRACE(mode_name(m) + ", " + r.name);
      run_directory where;
      std::vector<std::string> args{"--test-threads=3"};
      args.insert(args.end(), r.args.begin(), r.args.end());
      args.push_back("seed_");
      const finished_run run = run_suite(where, m, args, r.env);
      EXPECT_EQ(run.status, 101);
      const auto found = verdicts(run);
      ASSERT_EQ(found.size(), 6U) << run.out;
      std::set<std::string> seen;
      for (const std::string& name : users) {
        const auto seed = line_value(found.at(name).value("stdout", ""), "seed: ");
        ASSERT_TRUE(seed.has_value()) << name;
        seen.insert(*seed);
      }
      ASSERT_EQ(seen.size(), 1U);
      const std::string seed = *seen.begin();
      if (r.seed) {
        EXPECT_EQ(seed, *r.seed);
      }
      const std::string failed = found.at("seed_used_then_fails").value("stdout", "");
      EXPECT_TRUE(failed.ends_with("note: this case used tally::seed() = " + seed +
                                   "; TALLY_SEED=" + seed + " repeats it\n"))
          << failed;
      const std::string unused = found.at("seed_unused_then_fails").value("stdout", "");
      EXPECT_EQ(unused.find("tally::seed()"), std::string::npos) << unused;
    }
  }
}

// Built without exceptions: a skip ends its case, and its worker, without unwinding; the
// guard the case held is not found taken by the next; exit expectations hold and fail as
// elsewhere, a failed check in the child ending it with SIGABRT and its report on stderr.
// In-process, such cases are refused before the run starts, as they always were; a helper
// built without exceptions that skips the case of one built with them stops the run.
TEST_F(runtime, SkipsAndExitsWithoutExceptions) {
  run_directory where;
  const finished_run run =
      tally_tests::run_to_end(TALLY_RUNTIME_NO_EXCEPTIONS_SUITE, where, {"--test-threads=1"});
  EXPECT_EQ(run.status, 101);
  const auto found = tally_tests::pretty_verdicts(run.out);
  const std::map<std::string, std::vector<std::string>> expected{
      {"a_skips_without_unwinding", {"ignored, skipped in a file built without exceptions"}},
      {"b_exits_as_expected", {"ok"}},
      {"c_exits_unexpectedly", {"FAILED"}},
      {"d_check_fails_in_child", {"ok"}},
      {"e_runs_after_the_others", {"ok"}},
      {"f_skips_through_a_helper", {"ignored, skipped by a helper built without exceptions"}},
  };
  EXPECT_EQ(found, expected) << run.out;
  const auto section = tally_tests::failure_section(run.out, "c_exits_unexpectedly");
  ASSERT_TRUE(section.has_value()) << run.out;
  EXPECT_NE(section->find("assertion `::_exit(1)` exits failed\n expected: exited with status "
                          "4\n    ended: exited with status 1\n"),
            std::string::npos)
      << *section;

  run_directory refused_where;
  const finished_run refused = tally_tests::run_to_end(
      TALLY_RUNTIME_NO_EXCEPTIONS_SUITE, refused_where,
      {"-Z", "unstable-options", "--force-run-in-process"}, {"TALLY_UNSTABLE=1"});
  EXPECT_EQ(refused.status, 101);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("cannot run tests built without exceptions"), std::string::npos)
      << refused.err;

  // A case built with exceptions cannot be refused for the helper it calls: when the helper
  // skips in-process, the run stops, saying why.
  run_directory stopped_where;
  const finished_run stopped = tally_tests::run_to_end(
      TALLY_RUNTIME_NO_EXCEPTIONS_SUITE, stopped_where,
      {"-Z", "unstable-options", "--force-run-in-process", "--exact", "f_skips_through_a_helper"},
      {"TALLY_UNSTABLE=1"});
  EXPECT_EQ(stopped.status, 101);
  EXPECT_EQ(stopped.err,
            "error: a case skipped itself (skipped by a helper built without exceptions) in code "
            "built without exceptions, which only a worker process can end cleanly; the run "
            "stops here (run without --force-run-in-process)\n");
}

}  // namespace

namespace {

// Exit expectations learn their own child's ending whatever the case did to SIGCHLD: ignored,
// a handler that reaps every child, or the default; a wrong expectation still fails with the
// true ending.
TEST_F(runtime, ExitExpectationsLearnTheirChildsEndingWhateverSigchldIs) {
  struct row {
    const char* name;
    const char* event;
    std::string text;  // in the failure's report; empty for a pass
  };
  const row rows[] = {
      {"sigchld_default_endings", "ok", ""},
      {"sigchld_ignored_endings", "ok", ""},
      {"sigchld_reaped_endings", "ok", ""},
      {"sigchld_ignored_wrong_status", "failed",
       "assertion `std::exit(3)` exits failed\n expected: exited with status 0\n    ended: "
       "exited with status 3\n"},
      {"sigchld_reaped_abort_is_no_exit", "failed",
       "assertion `std::abort()` exits failed\n expected: exited with status 0\n    ended: "
       "killed by signal 6 (SIGABRT)\n"},
  };
  for (const mode m : both_modes) {
    SCOPED_TRACE(mode_name(m));
    run_directory where;
    // Each `exit` of a statement runs the exit handlers; ThreadSanitizer's sleeps a second
    // there by default, which these 26 exits cannot afford under the run's deadline.
    const finished_run run = run_endings(where, m, {"--test-threads=1", "sigchld_"},
                                         {"TSAN_OPTIONS=atexit_sleep_ms=0"});
    EXPECT_EQ(run.status, 101);
    const auto found = verdicts(run);
    EXPECT_EQ(found.size(), std::size(rows));
    for (const row& r : rows) {
      SCOPED_TRACE(r.name);
      const auto it = found.find(r.name);
      ASSERT_NE(it, found.end());
      EXPECT_EQ(it->second.value("event", ""), r.event);
      const std::string out = it->second.value("stdout", "");
      if (!r.text.empty()) {
        EXPECT_NE(out.find(r.text), std::string::npos) << out;
      }
    }
  }
}

// A case the run ends (its time limit) or that ends its worker (a crash) after making its
// scratch directory keeps it, and its report names it as a failed case's does.
TEST_F(runtime, CasesThatEndTheirWorkerNameTheirScratchDirectory) {
  struct row {
    const char* name;
    const char* note;  // the closing note, after the directory's
  };
  const row rows[] = {
      {"timed_out_keeps_its_directory",
       "note: the case ran past its time limit of 1 s and was ended"},
      {"crash_keeps_its_directory", "note: the case ended its process: signal 6 (SIGABRT)"},
  };
  run_directory where;
  const fs::path tmp = where.dir() / "tmp";
  fs::create_directory(tmp);
  finished_run run;
  {
    const tmpdir_scope scope(tmp);
    run = run_endings(where, mode::supervised, {"--test-threads=2", "_keeps_its_directory"});
  }
  EXPECT_EQ(run.status, 101);
  const auto found = verdicts(run);
  ASSERT_EQ(found.size(), std::size(rows)) << run.out;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string out = found.at(r.name).value("stdout", "");
    const auto made = line_value(out, "made: ");
    ASSERT_TRUE(made.has_value()) << out;
    EXPECT_EQ(fs::path(*made).parent_path(), tmp);
    EXPECT_TRUE(fs::is_directory(*made));
    EXPECT_NE(out.find("\nnote: scratch directory kept: " + *made + "\n" + r.note),
              std::string::npos)
        << out;
    EXPECT_EQ(found.at(r.name).value("event", ""), "failed");
  }
}

// TALLY_SKIP in a fixture's tear-down skips the case with its reason once the tear-down is
// done, in both modes; a failed check or a skip in the body decides first.
TEST_F(runtime, SkipInATeardownSkipsTheCase) {
  struct row {
    const char* name;
    const char* event;
    const char* message;  // the json message: the skip's reason; "" for none
  };
  const row rows[] = {
      {"skips_in_teardown::after_a_passing_body", "ignored",
       "the service went away during the tear-down"},
      {"skips_in_teardown::after_a_failed_check", "failed", ""},
      {"skips_in_teardown::after_a_skip_in_the_body", "ignored", "skipped in the body"},
  };
  for (const mode m : both_modes) {
    SCOPED_TRACE(mode_name(m));
    run_directory where;
    const finished_run run = run_endings(where, m, {"--test-threads=2", "skips_in_teardown::"});
    EXPECT_EQ(run.status, 101) << run.err;
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    const auto found = verdicts(run);
    EXPECT_EQ(found.size(), std::size(rows)) << run.out;
    for (const row& r : rows) {
      SCOPED_TRACE(r.name);
      const auto it = found.find(r.name);
      ASSERT_NE(it, found.end());
      EXPECT_EQ(it->second.value("event", ""), r.event);
      EXPECT_EQ(it->second.value("message", ""), r.message);
    }
    EXPECT_NE(found.at("skips_in_teardown::after_a_failed_check").value("stdout", "").find(
                  "tear-down went on after the skip\n"),
              std::string::npos);
  }
}

// What `command` prints on standard output.
std::string output_of(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// 120,000 go-on failures in one case (a message of 10 MB unbounded): the junit document
// validates, and its message keeps the first and the last failures and the count of the rest
// within 64 KiB, in both modes.
TEST_F(runtime, ManyGoOnFailuresGiveABoundedMessage) {
  const std::string check = "assertion `left == right` failed\n";
  for (const mode m : both_modes) {
    SCOPED_TRACE(mode_name(m));
    run_directory where;
    const fs::path xml = where.dir() / "junit.xml";
    const finished_run run = run_endings(where, m, {"--exact", "many_go_on_failures"},
                                       {"XML_OUTPUT_FILE=" + xml.string()});
    EXPECT_EQ(run.status, 101);
    const std::string validate = std::string("\"") + TALLY_XMLLINT + "\" --noout --schema \"" +
                                 TALLY_JUNIT_SCHEMA + "\" \"" + xml.string() + "\" 2>&1";
    EXPECT_EQ(std::system(validate.c_str()), 0);
    std::string message = output_of(std::string("\"") + TALLY_XMLLINT +
                                    "\" --xpath 'string(//testcase/failure/@message)' \"" +
                                    xml.string() + "\"");
    if (!message.empty() && message.back() == '\n') message.pop_back();
    EXPECT_LE(message.size(), std::size_t{64} << 10);
    EXPECT_TRUE(message.starts_with(check + "  left: 0\n right: -1\n\n" + check + "  left: 1\n"))
        << message.substr(0, 200);
    EXPECT_TRUE(message.ends_with("\n\n" + check + "  left: 119999\n right: -1"))
        << message.substr(message.size() - std::min<std::size_t>(message.size(), 200));
    // Every failure is a kept text or counted among the omitted.
    const std::string marker = " failed checks omitted …";
    const auto marker_at = message.find(marker);
    ASSERT_NE(marker_at, std::string::npos);
    const auto number_at = message.rfind("… ", marker_at);
    ASSERT_NE(number_at, std::string::npos);
    const std::size_t omitted =
        std::stoul(message.substr(number_at + std::string("… ").size(), marker_at));
    EXPECT_EQ(occurrences(message, check) + omitted, 120000U);
  }
}

}  // namespace
