// Supervised execution under pressure from outside: a report nobody reads for seconds, and a
// signal that comes while verdicts are on their way. Whatever happens, each case that started
// gets exactly one verdict, the summary counts what the report shows, and time limits are
// kept by the clock, not by whoever reads the report.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "supervised_run.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using tally_tests::run_directory;

constexpr int quick_cases = 4001;

class crowded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }
};

const std::vector<std::string> json_args{"-Z", "unstable-options", "--format", "json",
                                         "--test-threads", "2"};

// The report's verdicts agree with themselves: every case that started has exactly one
// verdict, no case has two, a case reported as interrupted is one that started, and the
// summary counts the verdicts. Returns the names of the cases reported as interrupted.
std::vector<std::string> require_one_verdict_per_started_case(const tally_tests::json_report& report) {
  std::vector<std::string> interrupted;
  EXPECT_EQ(report.bad_lines, std::vector<std::string>{});
  for (const auto& [name, count] : report.started) {
    EXPECT_EQ(count, 1) << name << " started more than once";
    const auto verdicts = report.verdicts.find(name);
    EXPECT_TRUE(verdicts != report.verdicts.end()) << name << " started but has no verdict";
  }
  int passed = 0;
  int failed = 0;
  for (const auto& [name, events] : report.verdicts) {
    EXPECT_EQ(events.size(), 1U) << name << " has " << events.size() << " verdicts";
    for (const nlohmann::json& event : events) {
      const std::string what = event.value("event", "");
      if (what == "ok") {
        ++passed;
      } else {
        ++failed;
        if (event.value("message", "") == "interrupted by SIGTERM") {
          interrupted.push_back(name);
          EXPECT_TRUE(report.started.contains(name)) << name << " was interrupted but never started";
        }
      }
    }
  }
  if (!report.summary) {
    ADD_FAILURE() << "the report has no summary";
    return interrupted;
  }
  EXPECT_EQ((*report.summary)["passed"], passed);
  EXPECT_EQ((*report.summary)["failed"], failed);
  return interrupted;
}

// The report goes to a pipe nobody reads for 6 s; the hanging case's limit of 1 s must end it
// on time all the same, and the quick cases must all be judged. SIGTERM at 3 s, after the
// limit fired, ends the run as soon as the report is read.
TEST_F(crowded, a_report_nobody_reads_does_not_stop_the_clock) {
  const run_directory where;
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  std::vector<std::string> args = json_args;
  args.push_back("--report-time");
  const std::string err = (where.dir() / "stderr").string();
  const auto started = clock_type::now();
  const pid_t pid = tally_tests::start_program(
      TALLY_CROWDED_SUITE, args, {"TALLY_UNSTABLE=1"}, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, report[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      });
  ::close(report[1]);

  std::this_thread::sleep_until(started + std::chrono::seconds(3));
  ::kill(pid, SIGTERM);
  std::this_thread::sleep_until(started + std::chrono::seconds(6));

  // Now read, for at most 20 s, until the run closes its end.
  const auto reading = clock_type::now();
  std::string out;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        reading + std::chrono::seconds(20) - clock_type::now());
    if (left.count() <= 0) break;
    pollfd fd{report[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  const auto status = tally_tests::wait_and_require_no_survivors(pid, std::chrono::seconds(10));
  const auto after_reading = clock_type::now() - reading;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + SIGTERM) << tally_tests::read_file(err);
  EXPECT_LT(after_reading, std::chrono::seconds(3)) << "the run did not end soon after its report was read";

  const tally_tests::json_report parsed = tally_tests::read_json_report(out);
  require_one_verdict_per_started_case(parsed);
  EXPECT_EQ(parsed.verdicts.size(), static_cast<std::size_t>(quick_cases + 1)) << out.substr(0, 2000);
  ASSERT_TRUE(parsed.verdicts.contains("hangs")) << "the hanging case has no verdict";
  const nlohmann::json& hangs = parsed.verdicts.at("hangs").front();
  EXPECT_EQ(hangs.value("event", ""), "failed");
  EXPECT_EQ(hangs.value("message", ""), "the case ran past its time limit of 1 s and was ended");
  EXPECT_LT(hangs.value("exec_time", 1e9), 2.5) << hangs.dump();
  int passed = 0;
  for (const auto& [name, events] : parsed.verdicts) {
    if (name != "hangs" && events.front().value("event", "") == "ok") ++passed;
  }
  EXPECT_EQ(passed, quick_cases);
}

// SIGTERM at random moments of a run of quick cases, while frames are on their way from the
// workers: the report stays consistent whenever the signal lands.
TEST_F(crowded, a_signal_amid_frames_leaves_one_verdict_per_started_case) {
  const std::vector<std::string> quick_only = [] {
    std::vector<std::string> args = json_args;
    args.insert(args.end(), {"--skip", "hangs"});
    return args;
  }();

  // A run to its end first: all pass, and how long a run lasts, to aim the signals into it.
  const run_directory baseline;
  const auto before = clock_type::now();
  const tally_tests::finished_run whole =
      tally_tests::run_to_end(TALLY_CROWDED_SUITE, baseline, quick_only, {"TALLY_UNSTABLE=1"});
  const auto length = clock_type::now() - before;
  ASSERT_TRUE(whole.status.has_value());
  ASSERT_EQ(*whole.status, 0) << whole.err;
  const tally_tests::json_report all = tally_tests::read_json_report(whole.out);
  EXPECT_TRUE(require_one_verdict_per_started_case(all).empty());
  EXPECT_EQ(all.verdicts.size(), static_cast<std::size_t>(quick_cases));

  const std::uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> fraction(0.02, 0.8);
  // A loaded machine stretches runs unevenly, so a signal may come after a run ended: more
  // attempts are made until five landed, and three must have.
  int interrupted_runs = 0;
  for (int attempt = 0; attempt < 12 && interrupted_runs < 5; ++attempt) {
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(length * fraction(random));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", attempt " + std::to_string(attempt) +
                 ", SIGTERM " + std::to_string(delay.count()) + " us after the suite started");
    const run_directory where;
    const pid_t pid = tally_tests::start_run(TALLY_CROWDED_SUITE, where, quick_only, {"TALLY_UNSTABLE=1"});
    // The signal is aimed at the run proper: once the report's first line is out, the
    // runner has its handlers in place.
    const auto give_up = clock_type::now() + std::chrono::seconds(20);
    while (where.out().find("\"type\":\"suite\"") == std::string::npos && clock_type::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGTERM);
    const auto status = tally_tests::wait_and_require_no_survivors(pid, std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    const tally_tests::json_report report = tally_tests::read_json_report(where.out());
    const std::vector<std::string> interrupted = require_one_verdict_per_started_case(report);
    if (*status == 0 && report.verdicts.size() == static_cast<std::size_t>(quick_cases)) {
      continue;  // the run was over before the signal came
    }
    ++interrupted_runs;
    EXPECT_EQ(*status, 128 + SIGTERM) << tally_tests::read_file(where.dir() / "stderr");
    EXPECT_LE(interrupted.size(), 2U);  // at most the case of each worker
  }
  EXPECT_GE(interrupted_runs, 3) << "the signals came too late to test anything";
}

}  // namespace
