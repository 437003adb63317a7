// Checks that go on, run for real (programs/go_on_suite.cpp, and programs/no_exceptions_go_on.cpp
// built without exceptions): every failure's report in the case's output, in the order the
// checks failed, a later fatal one last; the case failed at its end; the case's failure text
// gathering every failure's; in the supervised default and in-process alike.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "supervised_run.hpp"

namespace {

using tally_tests::finished_run;
using tally_tests::run_directory;

// "runner/tests/programs/FILE:LINE:", the start of the location of the `number`-th report of
// case `name`: the line of `file` that ends in "// report: NAME NUMBER".
std::string report_location(const std::string& file, const std::string& name, int number) {
  std::ifstream source(std::string(TALLY_TEST_PROGRAMS_DIR) + "/" + file);
  const std::string mark = "// report: " + name + " " + std::to_string(number);
  int line_number = 0;
  for (std::string line; std::getline(source, line);) {
    ++line_number;
    if (line.ends_with(mark)) {
      return "runner/tests/programs/" + file + ":" + std::to_string(line_number) + ":";
    }
  }
  ADD_FAILURE() << "no line of " << file << " ends in \"" << mark << "\"";
  return "(no " + mark + ")";
}

struct failing_case {
  std::string name;
  std::vector<std::string> texts;  // of its reports, in order
  bool supervised_only = false;
};

// Requires that the failures section of `row` in the pretty report `out` holds its reports,
// each its location and then its text, in order.
void expect_reports_in_order(const std::string& out, const std::string& file,
                             const failing_case& row) {
  SCOPED_TRACE(row.name);
  const auto section = tally_tests::failure_section(out, row.name);
  ASSERT_TRUE(section.has_value()) << out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < row.texts.size(); ++i) {
    const std::string heading =
        " panicked at " + report_location(file, row.name, static_cast<int>(i) + 1);
    const auto at = section->find(heading, from);
    ASSERT_NE(at, std::string::npos) << "report " << i + 1 << ":" << heading << "\nin\n"
                                     << *section;
    const auto text_at = section->find(":\n", at + heading.size());
    ASSERT_NE(text_at, std::string::npos) << *section;
    EXPECT_EQ(section->substr(text_at + 2, row.texts[i].size() + 1), row.texts[i] + "\n")
        << "report " << i + 1 << "\n" << *section;
    from = text_at;
  }
  EXPECT_EQ(section->find("never printed"), std::string::npos) << *section;
}

const std::vector<failing_case>& go_on_cases() {
  static const std::vector<failing_case> rows{
      {"go_on_then_fatal",
       {"assertion `left == right` failed\n  left: 2\n right: 3", "assertion failed: 2 < 1",
        "assertion `left < right` failed\n  left: 5\n right: 3"}},
      {"go_on_only",
       {"assertion `|left - right| <= tolerance` failed\n      left: 1\n     right: 1.5\n"
        "      diff: 0.5\n tolerance: 0.25",
        "assertion `expression throws expected` failed\n expression: throw_runtime()\n"
        "   expected: std::invalid_argument\n      threw: std::runtime_error(\"disk full\")",
        "assertion `expression does not throw` failed: last\n expression: throw_runtime()\n"
        "      threw: std::runtime_error(\"disk full\")"}},
      {"go_on_on_started_thread",
       {"assertion `left == right` failed\n  left: 1\n right: 2",
        "assertion `left >= right` failed\n  left: 1\n right: 2"},
       true},
      {"go_on_then_crash", {"assertion failed: 1 == 2"}, true},
      {"go_on_then_skip", {"assertion `left == right` failed\n  left: 4\n right: 5"}},
      {"info_in_reports",
       {"assertion failed: false\n  info: reading config\n  info: line 3",
        "gave up\n  info: reading config"}},
      {"inner_failure_passes_through_throws",
       {"assertion `left == right` failed\n  left: 4\n right: 5"}},
      {"custom_check_at_callers_location",
       {"assertion `is_even(3)` failed\n  value: 3 is odd", "-2 is not positive",
        "assertion `is_even(5)` failed: last\n  value: 5 is odd"}},
  };
  return rows;
}

class go_on_checks : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }

  // The arguments of a run in this test's mode: in-process leaves out the cases that only a
  // worker process can run.
  [[nodiscard]] std::vector<std::string> mode_args(std::vector<std::string> args) const {
    if (GetParam()) {
      if (std::find(args.begin(), args.end(), "unstable-options") == args.end()) {
        args.insert(args.end(), {"-Z", "unstable-options"});
      }
      args.emplace_back("--force-run-in-process");
      for (const failing_case& row : go_on_cases()) {
        if (row.supervised_only) args.insert(args.end(), {"--skip", row.name});
      }
    }
    return args;
  }
};

TEST_P(go_on_checks, report_every_failure_in_order_and_fail_the_case_at_its_end) {
  const run_directory where;
  const finished_run r = tally_tests::run_to_end(
      TALLY_GO_ON_SUITE, where, mode_args({"--test-threads", "2"}), {"TALLY_UNSTABLE=1"});
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(*r.status, 101) << r.err;
  EXPECT_EQ(r.err, "");
  std::map<std::string, std::vector<std::string>> expected{
      {"go_on_expected_to_fail", {"ok"}}, {"vocabulary_passes", {"ok"}}};
  for (const failing_case& row : go_on_cases()) {
    if (!GetParam() || !row.supervised_only) expected[row.name] = {"FAILED"};
  }
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out;
  for (const failing_case& row : go_on_cases()) {
    if (!GetParam() || !row.supervised_only) expect_reports_in_order(r.out, "go_on_suite.cpp", row);
  }
  // What the case printed between its go-on failures and the fatal one stands between them.
  const auto section = tally_tests::failure_section(r.out, "go_on_then_fatal").value_or("");
  const auto printed = section.find("still running\n");
  EXPECT_LT(section.find("assertion failed: 2 < 1"), printed) << section;
  EXPECT_LT(printed, section.find("assertion `left < right` failed")) << section;
  if (!GetParam()) {
    const auto crashed = tally_tests::failure_section(r.out, "go_on_then_crash").value_or("");
    EXPECT_NE(crashed.find("note: the case ended its process: signal 6 (SIGABRT)"),
              std::string::npos)
        << crashed;
  }
}

// The case's failure text, as the junit document gives it, is every failure's text in order,
// each apart from the next by a blank line.
TEST_P(go_on_checks, gather_every_failure_text_in_the_cases_failure) {
  const run_directory where;
  const finished_run r = tally_tests::run_to_end(
      TALLY_GO_ON_SUITE, where,
      mode_args({"-Z", "unstable-options", "--format", "junit", "--exact", "go_on_then_fatal"}),
      {"TALLY_UNSTABLE=1"});
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(*r.status, 101) << r.err;
  std::string joined;
  for (const std::string& text : go_on_cases()[0].texts) {
    joined += (joined.empty() ? "" : "\n\n") + text;
  }
  std::string attribute;
  for (const char c : joined) {
    if (c == '\n') {
      attribute += "&#10;";
    } else if (c == '<') {
      attribute += "&lt;";
    } else {
      attribute += c;
    }
  }
  EXPECT_NE(r.out.find("<failure type=\"assert\" message=\"" + attribute + "\"/>"),
            std::string::npos)
      << r.out;
}

// In-process, a thread a case started belongs to no case: its go-on failure cannot fail one,
// and passing on would hide it, so the report and a line that says why go to standard error
// and the process stops.
TEST(go_on_checks_in_process, stop_the_run_on_a_thread_of_no_case) {
  tally_tests::become_subreaper();
  const run_directory where;
  const finished_run r = tally_tests::run_to_end(
      TALLY_GO_ON_SUITE, where,
      {"-Z", "unstable-options", "--force-run-in-process", "--exact", "go_on_on_started_thread"},
      {"TALLY_UNSTABLE=1"});
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(*r.status, 128 + 6) << r.err;  // SIGABRT
  EXPECT_NE(r.err.find(" panicked at " +
                       report_location("go_on_suite.cpp", "go_on_on_started_thread", 1)),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(":\nassertion `left == right` failed\n  left: 1\n right: 2\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("error: a check failed on a thread that runs no case, where no case can "
                       "be failed"),
            std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(modes, go_on_checks, ::testing::Values(false, true),
                         [](const auto& mode) { return mode.param ? "in_process" : "supervised"; });

// In a file built without exceptions the go-on checks work as anywhere (supervised: such
// cases run only there).
TEST(go_on_checks_without_exceptions, record_go_on_and_end_at_a_fatal_check) {
  tally_tests::become_subreaper();
  const run_directory where;
  const finished_run r = tally_tests::run_to_end(TALLY_NO_EXCEPTIONS_GO_ON_SUITE, where,
                                                 {"--test-threads", "1"}, {});
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(*r.status, 101) << r.err;
  const std::map<std::string, std::vector<std::string>> expected{
      {"go_on_passes_without_exceptions", {"ok"}},
      {"go_on_then_fatal_without_exceptions", {"FAILED"}},
      {"go_on_then_skip_without_exceptions", {"FAILED"}},
      {"go_on_without_exceptions", {"FAILED"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out;
  expect_reports_in_order(
      r.out, "no_exceptions_go_on.cpp",
      {"go_on_without_exceptions",
       {"assertion `left == right` failed\n  left: 42\n right: 41\n  info: no unwinding",
        "assertion `|left - right| <= tolerance` failed\n      left: 1\n     right: 2\n"
        "      diff: 1\n tolerance: 0.5\n  info: no unwinding"}});
  expect_reports_in_order(r.out, "no_exceptions_go_on.cpp",
                          {"go_on_then_fatal_without_exceptions",
                           {"assertion `left > right` failed\n  left: 1\n right: 2",
                            "assertion failed: 1 + 1 == 3"}});
  // A skip after a failed check ends the worker, which reports the case failed, not ignored.
  expect_reports_in_order(r.out, "no_exceptions_go_on.cpp",
                          {"go_on_then_skip_without_exceptions",
                           {"assertion `left == right` failed\n  left: 4\n right: 5"}});
  const auto section = tally_tests::failure_section(r.out, "go_on_without_exceptions");
  EXPECT_NE(section.value_or("").find("went on\n"), std::string::npos) << r.out;
}

}  // namespace
