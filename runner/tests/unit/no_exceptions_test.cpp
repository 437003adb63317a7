// Cases built without exceptions, run for real (programs/no_exceptions_cases.cpp, beside
// programs/unwinding_cases.cpp built with them). Supervised, every failed check ends its case
// with its own text and location and leaves nothing the case held to the next case; the
// in-process mode refuses such cases before it starts, and stops the run when a helper built
// without exceptions fails a check in a case it could not refuse.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "supervised_run.hpp"

namespace {

using tally_tests::finished_run;
using tally_tests::run_directory;

class no_exceptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }
};

finished_run run_program(const run_directory& where, const std::vector<std::string>& args) {
  return tally_tests::run_to_end(TALLY_NO_EXCEPTIONS_SUITE, where, args, {"TALLY_UNSTABLE=1"});
}

std::vector<std::string> in_process(std::vector<std::string> args) {
  args.insert(args.begin(), {"-Z", "unstable-options", "--force-run-in-process"});
  return args;
}

// "runner/tests/programs/FILE:LINE:", the start of the location a report gives for the failed
// check of case `name`: the line of the program's sources that ends in "// check: NAME".
std::string check_location(const std::string& name) {
  for (const std::string file : {"no_exceptions_cases.cpp", "unwinding_cases.cpp"}) {
    std::ifstream source(std::string(TALLY_TEST_PROGRAMS_DIR) + "/" + file);
    int number = 0;
    for (std::string line; std::getline(source, line);) {
      ++number;
      if (line.ends_with("// check: " + name)) {
        return "runner/tests/programs/" + file + ":" + std::to_string(number) + ":";
      }
    }
  }
  ADD_FAILURE() << "no line ends in \"// check: " << name << "\"";
  return "(no check of " + name + ")";
}

struct case_row {
  std::string name;
  std::string verdict;
  std::string text;  // of a failed check; empty for a case that passes
};

const std::vector<case_row>& case_rows() {
  static const std::vector<case_row> rows{
      {"assert_eq_fails", "FAILED", "assertion `left == right` failed\n  left: 42\n right: 41"},
      {"assert_fails", "FAILED", "assertion failed: 1 + 1 == 3"},
      {"assert_msg_fails", "FAILED", "reason 7"},
      {"assert_ne_fails", "FAILED",
       "assertion `left != right` failed\n  left: \"same\"\n right: \"same\""},
      {"compares_null_text", "FAILED",
       "assertion `left == right` failed\n  left: nullptr\n right: \"name\""},
      {"expect_fails", "FAILED", "a value must be there"},
      {"fail_function", "FAILED", "plain failure"},
      {"fail_macro", "FAILED", "failed on purpose: 3"},
      {"fails_as_expected", "ok", ""},
      {"fails_on_started_thread", "FAILED",
       "assertion `left == right` failed\n  left: 1\n right: 2"},
      {"helper_without_exceptions_fails", "FAILED", "-1 is below 1"},
      {"passes", "ok", ""},
      {"unwrap_fails", "FAILED", "called `unwrap` on a missing value"},
      {"unwrap_fails_unwinding", "FAILED", "called `unwrap` on a missing value"},
      {"zz_finds_the_resource_free", "ok", ""},
  };
  return rows;
}

// Requires that the pretty report `out` shows the failed check of `row`: its location, then
// its text on the lines after.
void expect_failed_check(const std::string& out, const case_row& row) {
  const auto section = tally_tests::failure_section(out, row.name);
  ASSERT_TRUE(section.has_value()) << row.name << " has no failures section";
  const std::string heading = " panicked at " + check_location(row.name);
  const auto at = section->find(heading);
  ASSERT_NE(at, std::string::npos) << row.name << ": expected" << heading << "\nin\n" << *section;
  const auto text_at = section->find(":\n", at + heading.size());
  ASSERT_NE(text_at, std::string::npos) << *section;
  EXPECT_EQ(section->substr(text_at + 2, row.text.size() + 1), row.text + "\n")
      << row.name << "\n" << *section;
}

// With one worker the cases run in order of name, each after the one before has ended; with
// several, workers replace one another while others run.
class no_exceptions_supervised : public no_exceptions,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(no_exceptions_supervised, each_failed_check_ends_its_case_and_leaves_nothing_behind) {
  const run_directory where;
  const finished_run r = run_program(where, {"--test-threads", std::to_string(GetParam())});
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(*r.status, 101) << r.err;
  EXPECT_EQ(r.err, "");

  std::map<std::string, std::vector<std::string>> expected;
  std::size_t failed = 0;
  for (const case_row& row : case_rows()) {
    expected[row.name] = {row.verdict};
    if (row.verdict == "FAILED") ++failed;
  }
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out;
  for (const case_row& row : case_rows()) {
    if (row.verdict == "FAILED") expect_failed_check(r.out, row);
  }
  const std::string summary = "test result: FAILED. " +
                              std::to_string(case_rows().size() - failed) + " passed; " +
                              std::to_string(failed) + " failed;";
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(workers, no_exceptions_supervised, ::testing::Values(1, 3),
                         [](const auto& workers) {
                           return std::to_string(workers.param) + "_workers";
                         });

// The cases built without exceptions among those selected are counted before anything runs.
TEST_F(no_exceptions, in_process_refuses_cases_built_without_exceptions) {
  struct refusal_row {
    std::vector<std::string> args;
    std::string refusal;
  };
  const refusal_row rows[] = {
      {{}, "error: --force-run-in-process cannot run tests built without exceptions, and 13 "
           "selected tests are (the first: `assert_eq_fails`); run them without "
           "--force-run-in-process\n"},
      {{"--exact", "passes", "unwrap_fails_unwinding"},
       "error: --force-run-in-process cannot run tests built without exceptions, and the "
       "selected test `passes` is one; run it without --force-run-in-process\n"},
  };
  for (const refusal_row& row : rows) {
    const run_directory where;
    const finished_run r = run_program(where, in_process(row.args));
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, 101) << r.err;
    EXPECT_EQ(r.err, row.refusal);
    EXPECT_EQ(r.out, "");
  }
}

// A case built with exceptions fails the same unwrap as a case built without: in-process it
// fails as any case does, and the run goes on to its report.
TEST_F(no_exceptions, in_process_runs_cases_built_with_exceptions) {
  const run_directory where;
  const finished_run r =
      run_program(where, in_process({"--exact", "unwrap_fails_unwinding", "--test-threads", "1"}));
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.err;
  EXPECT_EQ(r.err, "");
  const std::map<std::string, std::vector<std::string>> expected{
      {"unwrap_fails_unwinding", {"FAILED"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out;
  expect_failed_check(r.out,
                      {"unwrap_fails_unwinding", "FAILED", "called `unwrap` on a missing value"});
}

// The helper's check cannot unwind the case that called it, and the run cannot go on with
// what the case held still held: the failure and a line that says why go to standard error.
TEST_F(no_exceptions, in_process_stops_when_a_helper_built_without_exceptions_fails) {
  const run_directory where;
  const finished_run r =
      run_program(where, in_process({"--exact", "helper_without_exceptions_fails"}));
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.err;
  const std::string report = "thread 'helper_without_exceptions_fails' (2) panicked at " +
                             check_location("helper_without_exceptions_fails");
  EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(":\n-1 is below 1\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with(
      "error: a check failed in code built without exceptions, which only a worker process can "
      "end cleanly; the run stops here (run without --force-run-in-process)\n"))
      << r.err;
  EXPECT_EQ(r.out.find("test result:"), std::string::npos) << r.out;
}

}  // namespace
