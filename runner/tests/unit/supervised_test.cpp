// Supervised execution, checked on a program of misbehaving cases run for real: the verdict
// and failure text of every case, the summary and exit status in the pretty form, json lines
// that all parse, a junit document that validates, no process of the run left behind, and an
// interrupted run that still reports and exits with 128 + the signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_program.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // the sanitizer turns a null write into its own exit
#else
constexpr bool sanitized = false;
#endif

// Where a failed check is placed: g++ gives the column of the check's first character, clang
// that of its closing parenthesis.
#if defined(__clang__)
constexpr bool placed_at_the_end = true;
#else
constexpr bool placed_at_the_end = false;
#endif

// What std::terminate prints is the C++ runtime's own.
#if defined(_LIBCPP_VERSION)
constexpr std::string_view terminate_text =
    "libc++abi: terminating\nnote: the case ended its process: signal 6 (SIGABRT)";
#else
constexpr std::string_view terminate_text =
    "terminate called without an active exception\nnote: the case ended its process: signal 6 (SIGABRT)";
#endif

using tally_tests::read_file;

// A scratch directory for one run: the program's stdout and stderr, and the pid file its
// lingering child leaves.
class scratch : public tally_tests::scratch_directory {
 public:
  scratch() : scratch_directory("tally-supervised") {}
  [[nodiscard]] const fs::path& dir() const { return path(); }
};

// Starts the misbehaving program with `args`, its output into files of `where`.
pid_t start(const scratch& where, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
  std::vector<std::string> environment{"TALLY_MISBEHAVE_DIR=" + where.dir().string()};
  environment.insert(environment.end(), env.begin(), env.end());
  const std::string out = (where.dir() / "stdout").string();
  const std::string err = (where.dir() / "stderr").string();
  return tally_tests::start_program(
      TALLY_MISBEHAVING_SUITE, args, environment, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      });
}

// Waits for `pid`; then, as the subreaper of everything it started, requires that nothing it
// started is still alive (processes being killed get a moment to finish dying).
int wait_and_require_no_survivors(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const pid_t got = ::waitpid(-1, nullptr, WNOHANG);
    if (got < 0) break;  // ECHILD: nothing left
    if (got == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "a process of the run outlived it";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return status;
}

struct finished_run {
  int status = -1;
  std::string out;
  std::string err;
};

finished_run run(const scratch& where, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) {
  finished_run result;
  result.status = wait_and_require_no_survivors(start(where, args, env));
  result.out = read_file(where.dir() / "stdout");
  result.err = read_file(where.dir() / "stderr");
  return result;
}

// What a misbehaving case must come to: its verdict, and for a failure a text its failures
// section must end with (a note) or contain (a failed check's report).
struct expectation {
  std::string_view name;
  bool passes;
  std::string_view text;
};

const expectation table[] = {
    {"aborts", false, "note: the case ended its process: signal 6 (SIGABRT)"},
    {"calls_exit_zero", false, "note: the case ended its process with exit status 0 before returning"},
    {"calls_raw_exit_zero", false, "note: the case ended its process with exit status 0 before returning"},
    {"check_in_destructor", false, "guard armed\n\nthread 'check_in_destructor' ("},
    {"check_in_destructor", false,
     placed_at_the_end ? "misbehaving_suite.cpp:28:53:\nassertion failed: 2 + 2 == 5\n"
                       : "misbehaving_suite.cpp:28:30:\nassertion failed: 2 + 2 == 5\n"},
    {"check_on_joined_thread", false, "thread '<unnamed>' ("},
    {"check_on_joined_thread", false, "assertion `left == right` failed\n  left: 42\n right: 41\n"},
    {"closes_stdout", true, ""},
    {"forks_lingering_child", true, ""},
    {"hangs", false, "note: the case ran past its time limit of 2 s and was ended"},
    {"hangs_with_own_limit", false, "note: the case ran past its time limit of 3 s and was ended"},
    {"ignores_sigterm", false, "note: the case ran past its time limit of 2 s and was ended"},
    {"kills_itself", false, "note: the case ended its process: signal 9 (SIGKILL)"},
    {"null_write", false,
     sanitized ? "note: the case ended its process" : "note: the case ended its process: signal 11 (SIGSEGV)"},
    {"passes", true, ""},
    {"prints_50_mb", false, " bytes omitted …\n"},
    {"prints_50_mb", false,
     placed_at_the_end ? "misbehaving_suite.cpp:90:50:\nprinted 52428800 bytes\n"
                       : "misbehaving_suite.cpp:90:3:\nprinted 52428800 bytes\n"},
    {"prints_everywhere", false,
     "from printf\nfrom write 1\nfrom write 2\nfrom a thread\nfrom a child process\n\nthread 'prints_everywhere' ("},
    {"swallows_check", false,
     placed_at_the_end ? "misbehaving_suite.cpp:106:24:\nassertion failed: 1 == 2\n"
                       : "misbehaving_suite.cpp:106:5:\nassertion failed: 1 == 2\n"},
    {"terminates", false, terminate_text},
};

const std::vector<std::string> hang_limit{"TALLY_CASE_TIMEOUT=2"};

class supervised : public ::testing::Test {
 protected:
  // Orphans of the run come to this process, so the survivor check sees them.
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

TEST_F(supervised, every_misbehaving_case_gets_its_verdict_and_the_report_closes) {
  const scratch where;
  const finished_run r = run(where, {"--test-threads", "2"}, hang_limit);
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 101) << r.err;
  EXPECT_EQ(r.err, "");

  // The verdict lines, in whatever order the two workers finished them.
  std::map<std::string, std::string> verdicts;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("test ", 0) != 0 || line.find(" ... ") == std::string::npos) continue;
    const auto dots = line.find(" ... ");
    verdicts[line.substr(5, dots - 5)] = line.substr(dots + 5);
  }
  std::map<std::string, std::string> expected_verdicts;
  for (const expectation& e : table) expected_verdicts[std::string(e.name)] = e.passes ? "ok" : "FAILED";
  EXPECT_EQ(verdicts, expected_verdicts);

  // Each failure's section, up to the next section or the list of failures.
  for (const expectation& e : table) {
    if (e.passes) continue;
    const std::string head = "---- " + std::string(e.name) + " stdout ----\n";
    const auto from = r.out.find(head);
    ASSERT_NE(from, std::string::npos) << "no failures section for " << e.name;
    const auto body = from + head.size();
    auto to = r.out.find("\n---- ", body);
    to = std::min(to, r.out.find("\nfailures:\n", body));
    const std::string section = r.out.substr(body, to - body);
    EXPECT_NE(section.find(e.text), std::string::npos)
        << e.name << ": expected\n" << e.text << "\nin\n" << section.substr(0, 2000);
  }
  EXPECT_NE(r.out.find("\ntest result: FAILED. 3 passed; 14 failed; 0 ignored; 0 measured; "
                       "0 filtered out; finished in "),
            std::string::npos);
  // The lingering child existed, and was ended with the run.
  EXPECT_TRUE(fs::exists(where.dir() / "lingering.pid"));
}

// One worker runs both in name order: the first closes fd 1 and passes; the second's output,
// from every source, is still captured.
TEST_F(supervised, a_closed_stdout_is_restored_for_the_next_case_of_its_worker) {
  const scratch where;
  const finished_run r = run(where, {"--test-threads", "1", "closes_stdout", "prints_everywhere"});
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 101) << r.err;
  EXPECT_NE(r.out.find("test closes_stdout ... ok\ntest prints_everywhere ... FAILED\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("---- prints_everywhere stdout ----\nfrom printf\nfrom write 1\nfrom write 2\n"
                       "from a thread\nfrom a child process\n\nthread 'prints_everywhere' (2) panicked"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("written into a closed descriptor"), std::string::npos);
}

TEST_F(supervised, json_lines_all_parse_and_carry_the_verdicts) {
  const scratch where;
  const finished_run r = run(where, {"-Z", "unstable-options", "--format", "json", "--test-threads", "2"},
                             {"TALLY_UNSTABLE=1", "TALLY_CASE_TIMEOUT=2"});
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 101) << r.err;
  std::map<std::string, json> finished;
  json last;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    json event;
    ASSERT_NO_THROW(event = json::parse(line)) << line.substr(0, 300);
    if (event["type"] == "test" && event["event"] != "started") finished[event["name"]] = event;
    last = event;
  }
  for (const expectation& e : table) {
    ASSERT_TRUE(finished.contains(std::string(e.name))) << e.name;
    EXPECT_EQ(finished[std::string(e.name)]["event"], e.passes ? "ok" : "failed") << e.name;
  }
  EXPECT_EQ(finished["hangs"]["reason"], "time limit exceeded");
  EXPECT_EQ(finished["hangs_with_own_limit"]["reason"], "time limit exceeded");
  EXPECT_EQ(finished["ignores_sigterm"]["reason"], "time limit exceeded");
  EXPECT_EQ(finished["kills_itself"]["message"], "the case ended its process: signal 9 (SIGKILL)");
  EXPECT_LE(finished["prints_50_mb"]["stdout"].get<std::string>().size(), (8U << 20) + 100U);
  EXPECT_EQ(last["type"], "suite");
  EXPECT_EQ(last["passed"], 3);
  EXPECT_EQ(last["failed"], 14);
}

TEST_F(supervised, junit_document_validates) {
  const scratch where;
  const finished_run r = run(where, {"-Z", "unstable-options", "--format", "junit", "--test-threads", "2"},
                             {"TALLY_UNSTABLE=1", "TALLY_CASE_TIMEOUT=2"});
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 101) << r.err;
  const std::string command = std::string("\"") + TALLY_XMLLINT + "\" --noout --schema \"" +
                              TALLY_JUNIT_SCHEMA + "\" \"" + (where.dir() / "stdout").string() +
                              "\" 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(r.out.find("tests=\"17\""), std::string::npos);
  EXPECT_NE(r.out.find("failures=\"14\""), std::string::npos);
}

// Waits until the json report on stdout announced the start of every case in `names`.
bool wait_for_starts(const scratch& where, const std::vector<std::string>& names) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string out = read_file(where.dir() / "stdout");
    if (std::all_of(names.begin(), names.end(), [&](const std::string& name) {
          return out.find("\"started\",\"name\":\"" + name + "\"") != std::string::npos;
        })) {
      return true;
    }
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(supervised, sigterm_reports_running_cases_as_interrupted_and_exits_143) {
  const scratch where;
  const pid_t pid = start(where, {"-Z", "unstable-options", "--format", "json", "--test-threads", "2",
                                  "hangs", "passes"},
                          {"TALLY_UNSTABLE=1"});
  ASSERT_TRUE(wait_for_starts(where, {"hangs", "hangs_with_own_limit"}));
  ::kill(pid, SIGTERM);
  const int status = wait_and_require_no_survivors(pid);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 128 + SIGTERM);
  const std::string out = read_file(where.dir() / "stdout");
  std::map<std::string, json> finished;
  json last;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    json event;
    ASSERT_NO_THROW(event = json::parse(line)) << line;
    if (event["type"] == "test" && event["event"] != "started") finished[event["name"]] = event;
    last = event;
  }
  EXPECT_EQ(finished["hangs"]["message"], "interrupted by SIGTERM");
  EXPECT_EQ(finished["hangs_with_own_limit"]["message"], "interrupted by SIGTERM");
  EXPECT_EQ(last["type"], "suite");
  EXPECT_EQ(last["failed"], 2);
}

// The first signal ends the workers' groups, which a case deaf to SIGTERM outlasts until the
// grace is over; a second signal in the meantime ends the supervisor at once, and its worker
// dies with it.
TEST_F(supervised, a_second_signal_ends_the_run_at_once) {
  const scratch where;
  const pid_t pid = start(where, {"-Z", "unstable-options", "--format", "json", "ignores_sigterm"},
                          {"TALLY_UNSTABLE=1"});
  ASSERT_TRUE(wait_for_starts(where, {"ignores_sigterm"}));
  ::kill(pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(pid, SIGTERM);
  const int status = wait_and_require_no_survivors(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
}

}  // namespace
