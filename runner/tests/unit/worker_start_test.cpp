// Workers started by re-executing the program: a program whose `main` runs threads before
// the run (an event loop its cases need, a logger that holds its lock and the allocator's
// all the time) gets true verdicts and never hangs; each worker runs `main` again; a program
// that finds other cases when started again, or whose `main` does not reach the runner, ends
// with a reason instead of looping; and the forked and re-executed workers give the same
// report for the same misbehaving cases.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "supervised_run.hpp"

namespace {

namespace fs = std::filesystem;
using tally_tests::finished_run;
using tally_tests::run_directory;

class worker_start : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }
};

std::size_t line_count(const fs::path& file) {
  std::istringstream lines(tally_tests::read_file(file));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ++count;
  }
  return count;
}

const std::map<std::string, std::vector<std::string>> all_pass{
    {"aborts_when_asked", {"ok"}},
    {"logs_and_allocates", {"ok"}},    {"numbered::one", {"ok"}}, {"numbered::two", {"ok"}},
    {"posts_to_the_event_loop", {"ok"}}, {"sees_no_worker_marker", {"ok"}}};

// The distinct process ids in `file`, a line each.
std::set<std::string> pids_in(const fs::path& file) {
  std::istringstream lines(tally_tests::read_file(file));
  std::set<std::string> pids;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) pids.insert(line);
  }
  return pids;
}

// By default a program with threads is re-executed: every case passes, in every round (a
// forked worker of this program hangs on the logger's lock in most runs, and never has the
// event loop), and `main` ran once in the supervisor and once in every worker that ran a
// case. (A worker that found no case left may be ended before its `main` got that far.)
TEST_F(worker_start, a_main_with_threads_gets_reexecuted_workers_by_default) {
  for (int round = 0; round < 5; ++round) {
    const run_directory where;
    const fs::path mains = where.dir() / "mains";
    const fs::path cases = where.dir() / "cases";
    const finished_run r = tally_tests::run_to_end(
        TALLY_THREADED_MAIN_SUITE, where, {"--test-threads", "2"},
        {"THREADED_MAIN_LOG=" + mains.string(), "THREADED_MAIN_CASE_LOG=" + cases.string()},
        std::chrono::seconds(60));
    ASSERT_TRUE(r.status.has_value()) << "round " << round;
    EXPECT_EQ(*r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tally_tests::pretty_verdicts(r.out), all_pass) << r.out;
    const std::string described = "round " + std::to_string(round) + ", mains:\n" +
                                  tally_tests::read_file(mains) + "cases ran in:\n" +
                                  tally_tests::read_file(cases);
    // Every main once: a line per process.
    const std::set<std::string> ran_main = pids_in(mains);
    EXPECT_EQ(ran_main.size(), line_count(mains)) << described;
    const std::set<std::string> ran_cases = pids_in(cases);
    EXPECT_FALSE(ran_cases.empty()) << described;
    EXPECT_TRUE(std::includes(ran_main.begin(), ran_main.end(), ran_cases.begin(), ran_cases.end()))
        << "a worker ran cases without running main; " << described;
    // Besides those of workers that ran cases: the supervisor's, and at most those of a
    // worker that found the cases taken and of the unused spare.
    const std::size_t others = line_count(mains) - ran_cases.size();
    EXPECT_GE(others, 1U) << described;
    EXPECT_LE(others, 3U) << described;
  }
}

// A case that ends its worker is followed by the spare, which takes the next case: every
// verdict is true, and `main` ran once more for the worker that replaced the crashed one.
TEST_F(worker_start, a_crash_is_followed_by_the_spare) {
  const run_directory where;
  const fs::path log = where.dir() / "mains";
  const finished_run r = tally_tests::run_to_end(
      TALLY_THREADED_MAIN_SUITE, where, {"--test-threads", "1"},
      {"THREADED_MAIN_CRASH=1", "THREADED_MAIN_LOG=" + log.string()});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.out << r.err;
  auto expected = all_pass;
  expected["aborts_when_asked"] = {"FAILED"};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out;
  const auto section = tally_tests::failure_section(r.out, "aborts_when_asked");
  ASSERT_TRUE(section.has_value()) << r.out;
  EXPECT_NE(section->find("note: the case ended its process: signal 6 (SIGABRT)"),
            std::string::npos)
      << *section;
  EXPECT_GE(line_count(log), 3U);
  EXPECT_LE(line_count(log), 4U);
}

// Workers that end one after another, on one slot: each is followed by the spare (forked
// workers keep one from the first that ended with cases left, re-executed ones from the
// start), every case gets the verdict of what ended it, in order, and no worker, the spare
// included, outlives the run.
class consecutive_endings : public worker_start,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(consecutive_endings, give_every_case_its_verdict_and_leave_no_process) {
  const run_directory where;
  const finished_run r = tally_tests::run_to_end(
      TALLY_MISBEHAVING_SUITE, where,
      {"--test-threads", "1", "--exact", "aborts", "calls_raw_exit_zero", "kills_itself",
       "passes", "terminates"},
      {std::string("TALLY_WORKER_START=") + GetParam()});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.out << r.err;
  const std::map<std::string, std::vector<std::string>> verdicts{
      {"aborts", {"FAILED"}},     {"calls_raw_exit_zero", {"FAILED"}}, {"kills_itself", {"FAILED"}},
      {"passes", {"ok"}},         {"terminates", {"FAILED"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), verdicts) << r.out;
  const std::pair<const char*, const char*> notes[] = {
      {"aborts", "note: the case ended its process: signal 6 (SIGABRT)"},
      {"calls_raw_exit_zero", "note: the case ended its process with exit status 0 before returning"},
      {"kills_itself", "note: the case ended its process: signal 9 (SIGKILL)"},
      {"terminates", "note: the case ended its process: signal 6 (SIGABRT)"}};
  for (const auto& [name, note] : notes) {
    const auto section = tally_tests::failure_section(r.out, name);
    ASSERT_TRUE(section.has_value()) << name << "\n" << r.out;
    EXPECT_NE(section->find(note), std::string::npos) << *section;
  }
  EXPECT_NE(r.out.find("test result: FAILED. 1 passed; 4 failed;"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(methods, consecutive_endings, ::testing::Values("fork", "exec"));

// The choice can be forced either way; a value that is neither is refused before anything
// runs.
TEST_F(worker_start, the_method_can_be_chosen_and_a_bad_choice_is_refused) {
  {
    const run_directory where;
    const fs::path log = where.dir() / "mains";
    const finished_run r = tally_tests::run_to_end(
        TALLY_THREADED_MAIN_SUITE, where, {"--test-threads", "1"},
        {"TALLY_WORKER_START=exec", "THREADED_MAIN_LOG=" + log.string()});
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, 0) << r.out << r.err;
    EXPECT_GE(line_count(log), 2U);
    EXPECT_LE(line_count(log), 3U);
  }
  {
    const run_directory where;
    const finished_run r = tally_tests::run_to_end(TALLY_THREADED_MAIN_SUITE, where, {},
                                                   {"TALLY_WORKER_START=spawn"});
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: TALLY_WORKER_START is `spawn`, should be auto, fork or exec.\n");
  }
}

// A program that cannot serve as its own worker gets every case failed with the reason, at
// once, and no process left: one whose cases differ when it runs as a worker, one whose main
// returns before the runner.
struct unusable_row {
  std::string_view name;
  std::string_view variable;
  std::string_view worker_says;  // on standard error, from each worker; empty: nothing
};

const unusable_row unusable_rows[] = {
    {"other_cases", "THREADED_MAIN_MISMATCH=1",
     "error: tally worker: the program, started again, selected other cases than the run it "
     "works for (7 where the run has 6, or in another order): its cases must not depend on "
     "anything but its command line and environment\n"},
    {"main_returns_early", "THREADED_MAIN_EXIT_AS_WORKER=1", ""},
};

void PrintTo(const unusable_row& row, std::ostream* out) { *out << row.name; }

class worker_start_unusable : public worker_start,
                              public ::testing::WithParamInterface<unusable_row> {};

TEST_P(worker_start_unusable, fails_every_case_with_the_reason) {
  const unusable_row& row = GetParam();
  const run_directory where;
  const finished_run r = tally_tests::run_to_end(TALLY_THREADED_MAIN_SUITE, where,
                                                 {"--test-threads", "1"},
                                                 {std::string(row.variable)});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101);
  std::map<std::string, std::vector<std::string>> every_case_failed;
  for (const auto& [name, verdicts] : all_pass) every_case_failed[name] = {"FAILED"};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), every_case_failed) << r.out;
  const std::string note =
      "note: the runner could not start a worker for the case: 3 workers in a row ended before "
      "taking a case (the last with exit status " +
      std::string(row.worker_says.empty() ? "0" : "101") +
      "): a worker started by re-executing the program must reach tally::run_cases and find "
      "the same cases";
  for (const auto& [name, verdicts] : all_pass) {
    const auto section = tally_tests::failure_section(r.out, name);
    ASSERT_TRUE(section.has_value()) << name << "\n" << r.out;
    EXPECT_NE(section->find(note), std::string::npos) << *section;
  }
  EXPECT_NE(r.out.find("test result: FAILED. 0 passed; 6 failed;"), std::string::npos) << r.out;
  // Each worker that refused says why on standard error, and nothing else is there. Three
  // slot workers in a row refuse before the run gives up; each start of one also starts a
  // spare, which refuses too when it gets that far before it is ended: 3 to 6 lines.
  std::string said = r.err;
  std::size_t refusals = 0;
  while (!row.worker_says.empty() && said.starts_with(row.worker_says)) {
    said.erase(0, row.worker_says.size());
    ++refusals;
  }
  EXPECT_EQ(said, "") << r.err;
  if (!row.worker_says.empty()) {
    EXPECT_GE(refusals, 3U);
    EXPECT_LE(refusals, 6U);
  }
}

INSTANTIATE_TEST_SUITE_P(rows, worker_start_unusable, ::testing::ValuesIn(unusable_rows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
