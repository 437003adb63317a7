// Supervised execution of programs built with instrumentation that reports at process exit:
// LeakSanitizer must name the case that leaked, and gcov must count what every worker
// executed. Workers end without the exit those tools wait for, so both are easy to lose.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "supervised_run.hpp"

namespace {

namespace fs = std::filesystem;
using tally_tests::finished_run;
using tally_tests::run_directory;

class instrumented : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }
};

#ifdef TALLY_LEAKING_SUITE

TEST_F(instrumented, a_leak_fails_the_case_that_made_it) {
  const run_directory where;
  const finished_run r =
      tally_tests::run_to_end(TALLY_LEAKING_SUITE, where, {"--test-threads", "2"}, {}, std::chrono::seconds(40));
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.err;
  const std::map<std::string, std::vector<std::string>> expected{
      {"frees_what_it_takes", {"ok"}}, {"leaks_a_block", {"FAILED"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out.substr(0, 4000);
  const auto section = tally_tests::failure_section(r.out, "leaks_a_block");
  ASSERT_TRUE(section.has_value()) << r.out.substr(0, 4000);
  EXPECT_NE(section->find("LeakSanitizer"), std::string::npos) << *section;
  EXPECT_NE(section->find("note: the case leaked memory; LeakSanitizer's report is in its output"),
            std::string::npos)
      << *section;
  EXPECT_EQ(tally_tests::failure_section(r.out, "frees_what_it_takes"), std::nullopt);
}

// The same program run in-process: LeakSanitizer reports when the process exits, and the
// run must not pass.
TEST_F(instrumented, a_leak_in_process_fails_the_run) {
  const run_directory where;
  const finished_run r = tally_tests::run_to_end(
      TALLY_LEAKING_SUITE, where, {"-Z", "unstable-options", "--force-run-in-process"},
      {"TALLY_UNSTABLE=1"}, std::chrono::seconds(40));
  ASSERT_TRUE(r.status.has_value());
  EXPECT_NE(*r.status, 0) << r.out;
  EXPECT_NE((r.out + r.err).find("LeakSanitizer"), std::string::npos) << r.err;
}

#else

TEST_F(instrumented, a_leak_fails_the_case_that_made_it) {
  GTEST_SKIP() << "this build is sanitized with a sanitizer AddressSanitizer cannot join";
}

#endif

// The execution counts of the lines marked "// counted: NAME" in the covered program, from
// gcov's report on the data its runs left; -1 for a line gcov shows as never executed.
std::map<std::string, long> counted_lines(std::string& report) {
  const std::string command = std::string("\"") + TALLY_GCOV + "\" -t \"" + TALLY_COVERED_GCDA + "\" 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) report.append(buffer, n);
  ::pclose(pipe);
  std::map<std::string, long> counts;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const auto mark = line.find("// counted: ");
    const auto colon = line.find(':');
    if (mark == std::string::npos || colon == std::string::npos) continue;
    std::string count = line.substr(0, colon);
    std::erase(count, ' ');
    std::erase(count, '*');  // gcov's mark for a line with a block never executed
    counts[line.substr(mark + 12)] = count == "#####" || count == "=====" ? -1 : std::stol(count);
  }
  return counts;
}

class covered : public instrumented, public ::testing::WithParamInterface<const char*> {};

// Each case's own function counted once, the function both cases call twice: the counts of
// every worker reach the data file and add up, whichever worker ran which case.
TEST_P(covered, every_worker_counts) {
  std::error_code ignored;
  fs::remove(TALLY_COVERED_GCDA, ignored);
  const run_directory where;
  const finished_run r =
      tally_tests::run_to_end(TALLY_COVERED_SUITE, where, {"--test-threads", GetParam()});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 0) << r.out;
  ASSERT_TRUE(fs::exists(TALLY_COVERED_GCDA)) << "no coverage data at " << TALLY_COVERED_GCDA;
  std::string report;
  const std::map<std::string, long> expected{
      {"before_the_run", 1}, {"only_first", 1}, {"only_second", 1}, {"shared", 2}};
  EXPECT_EQ(counted_lines(report), expected) << report.substr(0, 6000);
}

INSTANTIATE_TEST_SUITE_P(workers, covered, ::testing::Values("1", "2"),
                         [](const auto& row_info) { return std::string(row_info.param) + "_workers"; });

}  // namespace
