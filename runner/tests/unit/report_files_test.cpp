// The run's report files, watched from outside while a test program runs: XML_OUTPUT_FILE and
// --logfile keep the previous report until the new one is complete, TEST_PREMATURE_EXIT_FILE
// exists exactly while the run is in progress, a closed standard output never lets a report
// file take its place, and targets that cannot be replaced (a device, a symbolic link) are
// written as they are.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_program.hpp"

namespace {

namespace fs = std::filesystem;
using tally_tests::read_file;
using tally_tests::scratch_directory;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A test program started in the background with its standard output and error in files of
// `dir` ("stdout", "stderr"), or with standard output closed. Waited for on destruction.
class running_program {
 public:
  running_program(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const fs::path& dir,
                  bool close_stdout = false)
      : pid_(tally_tests::start_program(program, args, env, [&](posix_spawn_file_actions_t& a) {
          const std::string out = dir / "stdout";
          const std::string err = dir / "stderr";
          if (close_stdout) {
            posix_spawn_file_actions_addclose(&a, STDOUT_FILENO);
          } else {
            posix_spawn_file_actions_addopen(&a, STDOUT_FILENO, out.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
          }
          posix_spawn_file_actions_addopen(&a, STDERR_FILENO, err.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        })) {}
  ~running_program() { (void)wait(); }
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  // Sends `signal` to the program, then waits for it.
  int kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return wait();
  }

  // The exit status, or 128 + the signal.
  int wait() {
    if (pid_ > 0) status_ = tally_tests::wait_for_exit(std::exchange(pid_, -1));
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

bool appears_within(const fs::path& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ReportFiles, PreviousReportsStayUntilTheNewOnesAreComplete) {
  scratch_directory dir("tally-report-files");
  const fs::path xml = dir.path() / "report.xml";
  const fs::path log = dir.path() / "run.log";
  const fs::path premature = dir.path() / "premature";
  write_file(xml, "previous report\n");
  write_file(log, "previous log\n");
  ::chmod(xml.c_str(), 0600);

  // The case sleeps for seconds, long enough to look at the files while it runs.
  running_program run(TALLY_EDGE_SUITE, {"--exact", "sleeps_past_notice", "--logfile", log},
                      {"XML_OUTPUT_FILE=" + xml.string(), "TEST_PREMATURE_EXIT_FILE=" + premature.string()},
                      dir.path());
  ASSERT_TRUE(appears_within(premature, std::chrono::seconds(30)))
      << "the premature-exit marker was never created";
  EXPECT_EQ(read_file(xml), "previous report\n");
  EXPECT_EQ(read_file(log), "previous log\n");

  EXPECT_EQ(run.wait(), 0) << read_file(dir.path() / "stderr");
  EXPECT_FALSE(fs::exists(premature)) << "a run that ended normally removes the marker";
  const std::string document = read_file(xml);
  EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << document;
  EXPECT_TRUE(document.ends_with("</testsuites>\n")) << document;
  EXPECT_EQ(fs::status(xml).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "the new report keeps the access rights of the old one";
  EXPECT_EQ(read_file(log), "ok sleeps_past_notice\n");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"report.xml", "run.log", "stdout", "stderr"}))
      << "no temporary file is left behind";
}

// A run killed with SIGKILL while its report files are open cannot clean up: it leaves no
// name behind (the report is written unnamed until it is complete), and the previous
// reports stay. A temporary name a dead run did leave (a system without unnamed files) is
// removed by the next run; one whose process still runs is not.
TEST(ReportFiles, KilledRunLeavesNoTemporaryAndStaleOnesGo) {
  scratch_directory dir("tally-report-files");
  const fs::path xml = dir.path() / "report.xml";
  const fs::path log = dir.path() / "run.log";
  const fs::path premature = dir.path() / "premature";
  write_file(xml, "previous report\n");
  {
    running_program run(TALLY_EDGE_SUITE, {"--exact", "sleeps_past_notice", "--logfile", log},
                        {"XML_OUTPUT_FILE=" + xml.string(),
                         "TEST_PREMATURE_EXIT_FILE=" + premature.string()},
                        dir.path());
    ASSERT_TRUE(appears_within(premature, std::chrono::seconds(30)));
    EXPECT_EQ(run.kill(SIGKILL), 128 + SIGKILL);
  }
  EXPECT_EQ(read_file(xml), "previous report\n");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"report.xml", "premature", "stdout", "stderr"}))
      << "a killed run leaves no temporary file";

  // A process that has ended, and so cannot be writing, and one that runs: this test.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string stale = ".report.xml.tmp." + std::to_string(ended) + ".3";
  const std::string live = ".report.xml.tmp." + std::to_string(::getpid()) + ".0";
  const std::string other = ".other.xml.tmp." + std::to_string(ended) + ".0";
  for (const std::string& name : {stale, live, other}) write_file(dir.path() / name, "part\n");
  running_program again(TALLY_SMALL_SUITE, {"--exact", "adds_small_numbers"},
                        {"XML_OUTPUT_FILE=" + xml.string()}, dir.path());
  EXPECT_EQ(again.wait(), 0);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"report.xml", "premature", "stdout", "stderr",
                                                  live, other}));
  EXPECT_TRUE(read_file(xml).ends_with("</testsuites>\n"));
}

TEST(ReportFiles, ClosedStandardOutputIsNotTakenByAReportFile) {
  scratch_directory dir("tally-report-files");
  const fs::path xml = dir.path() / "report.xml";
  const fs::path log = dir.path() / "run.log";
  write_file(xml, "previous report\n");
  write_file(log, "previous log\n");

  running_program run(TALLY_SMALL_SUITE, {"--exact", "adds_small_numbers", "--logfile", log},
                      {"XML_OUTPUT_FILE=" + xml.string()}, dir.path(), /*close_stdout=*/true);
  EXPECT_EQ(run.wait(), 101);
  EXPECT_EQ(read_file(dir.path() / "stderr"),
            "error: io error when listing tests: write to the report: Bad file descriptor\n");
  // The report files are put in place all the same, holding what the run did: with standard
  // output lost from the start, it started no case. None of the console report found its way
  // into them.
  EXPECT_EQ(read_file(log), "");
  const std::string document = read_file(xml);
  EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << document;
  EXPECT_TRUE(document.ends_with("</testsuites>\n")) << document;
  EXPECT_EQ(document.find("<testcase"), std::string::npos) << document;
  EXPECT_EQ(document.find("running 1 test"), std::string::npos) << document;
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"report.xml", "run.log", "stderr"}));
}

TEST(ReportFiles, DevicesAndSymbolicLinksAreWrittenInPlace) {
  scratch_directory dir("tally-report-files");
  const fs::path real = dir.path() / "real.log";
  const fs::path link = dir.path() / "link.log";
  fs::create_symlink(real, link);

  running_program to_link(TALLY_SMALL_SUITE, {"--exact", "adds_small_numbers", "--logfile", link},
                          {}, dir.path());
  EXPECT_EQ(to_link.wait(), 0) << read_file(dir.path() / "stderr");
  EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(read_file(real), "ok adds_small_numbers\n");

  running_program to_device(TALLY_SMALL_SUITE,
                            {"--exact", "adds_small_numbers", "--logfile", "/dev/null"},
                            {"XML_OUTPUT_FILE=/dev/null"}, dir.path());
  EXPECT_EQ(to_device.wait(), 0) << read_file(dir.path() / "stderr");
  EXPECT_TRUE(fs::is_character_file("/dev/null")) << "a device is written, never replaced";
}

TEST(ReportFiles, UncreatableMarkerIsRefusedBeforeAnyCaseRuns) {
  scratch_directory dir("tally-report-files");
  running_program run(TALLY_SMALL_SUITE, {"adds"},
                      {"TEST_PREMATURE_EXIT_FILE=/nonexistent-tally-dir/premature"},
                      dir.path());
  EXPECT_EQ(run.wait(), 101);
  EXPECT_EQ(read_file(dir.path() / "stdout"), "");
  EXPECT_EQ(read_file(dir.path() / "stderr"),
            "error: TEST_PREMATURE_EXIT_FILE: cannot create /nonexistent-tally-dir/premature: "
            "No such file or directory\n");
}

}  // namespace
