// Fixture cases and rows as cases under supervision, run for real: a row that ends its process
// fails alone, the rows around it pass, whatever the number of workers; a fixture case built
// without exceptions whose check fails ends its worker without its tear-down, and the next
// fixture case still runs with both.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "supervised_run.hpp"

namespace {

using tally_tests::finished_run;
using tally_tests::run_directory;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::string_view crash_note = "note: the case ended its process";
#else
constexpr std::string_view crash_note = "note: the case ended its process: signal 11 (SIGSEGV)";
#endif

class shapes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }
};

TEST_F(shapes, a_crashing_row_fails_only_that_row) {
  for (const std::string threads : {"1", "2"}) {
    SCOPED_TRACE("--test-threads " + threads);
    const run_directory where;
    const finished_run r = tally_tests::run_to_end(
        TALLY_SHAPES_SUITE, where, {"--test-threads", threads, "crashes::", "squares::"},
        {"SHAPES_CRASH=1"});
    EXPECT_EQ(r.status, 101) << r.err;
    const std::map<std::string, std::vector<std::string>> expected{
        {"crashes::after", {"ok"}},  {"crashes::before", {"ok"}},
        {"crashes::null_write", {"FAILED"}}, {"squares::0", {"ok"}},
        {"squares::1", {"ok"}},      {"squares::2", {"ok"}}};
    EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out;
    const auto section = tally_tests::failure_section(r.out, "crashes::null_write");
    ASSERT_TRUE(section.has_value()) << r.out;
    EXPECT_NE(section->find(crash_note), std::string::npos) << *section;
    EXPECT_NE(r.out.find("test result: FAILED. 5 passed; 1 failed;"), std::string::npos) << r.out;
  }
}

TEST_F(shapes, without_exceptions_a_failed_check_ends_the_case_before_its_tear_down) {
  const run_directory where;
  const finished_run r =
      tally_tests::run_to_end(TALLY_FIXTURE_NO_UNWINDING, where, {"--test-threads", "1"});
  EXPECT_EQ(r.status, 101) << r.err;
  const std::map<std::string, std::vector<std::string>> expected{{"logged::fails", {"FAILED"}},
                                                                 {"logged::passes", {"ok"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out;
  const auto failed = tally_tests::failure_section(r.out, "logged::fails");
  ASSERT_TRUE(failed.has_value()) << r.out;
  EXPECT_EQ(failed->rfind("set-up\n\nthread 'logged::fails' (", 0), 0U) << *failed;
  EXPECT_NE(failed->find("assertion `left == right` failed\n  left: 2\n right: 3"),
            std::string::npos)
      << *failed;
  EXPECT_EQ(failed->find("tear-down"), std::string::npos) << *failed;

  // The passing case's output, shown with --show-output: set up and torn down in full.
  const run_directory again;
  const finished_run shown = tally_tests::run_to_end(
      TALLY_FIXTURE_NO_UNWINDING, again, {"--test-threads", "1", "--show-output", "passes"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("---- logged::passes stdout ----\nset-up\ntear-down\n"),
            std::string::npos)
      << shown.out;
}

}  // namespace
