// Supervised runs under job control, a hang-up and inherited signal dispositions, run for
// real. Where a terminal is needed, a child of the test plays the shell (terminal_session.hpp).
// The cases (programs/job_control_suite.cpp) leave a trace of lines as they run.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "supervised_run.hpp"
#include "terminal_session.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tally_tests::process_state;
using tally_tests::read_file;
using tally_tests::run_directory;
using tally_tests::run_in_terminal;
using tally_tests::shell;

std::size_t count_lines(const std::string& text, const std::string& start) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.starts_with(start) ? 1U : 0U;
  return count;
}

// The pids of the live children of `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ignored)) {
    std::istringstream ids(read_file(task.path() / "children"));
    for (pid_t child = 0; ids >> child;) children.push_back(child);
  }
  return children;
}

// The workers among them: the warden, which must stay able to end them if the stopped
// supervisor is killed, is not stopped with the job.
std::vector<pid_t> workers_of(pid_t supervisor) {
  std::vector<pid_t> workers = children_of(supervisor);
  std::erase_if(workers, [](pid_t child) {
    return read_file("/proc/" + std::to_string(child) + "/comm") == "tally-warden\n";
  });
  return workers;
}

class job_control : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }

  [[nodiscard]] std::string trace() const { return read_file(dir_.dir() / "trace"); }
  [[nodiscard]] std::vector<std::string> env(std::vector<std::string> more = {}) const {
    more.push_back("JOB_CONTROL_DIR=" + dir_.dir().string());
    return more;
  }
  void create(const std::string& name) const { std::ofstream(dir_.dir() / name) << "\n"; }

  run_directory dir_;
};

// With `stty tostop`, a background process that writes to its terminal is stopped; workers sit
// in background groups of their own, so one that prints to the terminal (--no-capture) must
// still be able to.
TEST_F(job_control, CaseWritesToTheTerminalUnderTostop) {
  const auto record = run_in_terminal(
      dir_, TALLY_JOB_CONTROL_SUITE, {"--no-capture", "--exact", "prints_a_line"}, env(),
      [](shell&, std::ostream&) {},
      [](shell& sh) {
        termios modes{};
        ::tcgetattr(sh.slave(), &modes);
        modes.c_lflag |= TOSTOP;
        ::tcsetattr(sh.slave(), TCSANOW, &modes);
      });
  EXPECT_EQ(record.status, 0) << record.terminal << record.notes;
  EXPECT_NE(record.terminal.find("a line from the case"), std::string::npos) << record.terminal;
  EXPECT_NE(record.terminal.find("and one from tally::print"), std::string::npos) << record.terminal;
  EXPECT_NE(record.terminal.find("test result: ok. 1 passed"), std::string::npos) << record.terminal;
}

// Ctrl-Z stops the whole job, workers included (and a spare re-executed worker): no case runs
// while it is stopped. After `fg` the run goes on and passes; a case that was running across
// the stop, longer than its time limit and the running notice, is charged neither. With
// workers forked and re-executed.
class job_control_started : public job_control,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(job_control_started, CtrlZStopsTheWorkersAndTheStopCountsAgainstNoLimit) {
  const auto record = run_in_terminal(
      dir_, TALLY_JOB_CONTROL_SUITE, {"--color", "never", "--test-threads=2", "holds_through_a_stop", "steps::"},
      env({"TALLY_NOTICE_AFTER_SECS=3", "TALLY_WORKER_START=" + GetParam()}),
      [this](shell& sh, std::ostream& notes) {
        if (!sh.pump_until([&] { return count_lines(trace(), "step ") >= 2; }, 30s)) {
          notes << "the run never got going\n";
          return;
        }
        sh.type('\x1a');
        if (!sh.pump_until([&] { return sh.stopped_by().has_value(); }, 20s)) {
          notes << "the job never stopped\n";
          return;
        }
        const auto stopped_at = clock_type::now();
        notes << "stopped by " << *sh.stopped_by() << "\n";
        sh.take_terminal();
        const auto workers_stopped = [&] {
          const auto workers = workers_of(sh.job());
          return !workers.empty() && std::all_of(workers.begin(), workers.end(), [](pid_t w) {
            return process_state(w) == 'T';
          });
        };
        if (!sh.pump_until(workers_stopped, 10s)) {
          notes << "the workers were not stopped:";
          for (const pid_t w : workers_of(sh.job())) notes << " " << w << " " << process_state(w);
          notes << "\n";
        }
        const std::size_t before = trace().size();
        sh.pump_for(1s);
        if (trace().size() != before) notes << "cases ran while the job was stopped\n";
        // Longer than the time limit of the case that holds, and than the notice.
        sh.pump_until([&] { return clock_type::now() - stopped_at > 4s; }, 10s);
        sh.resume_in_foreground();
        // Time for a deadline the stop had overrun to end the case, before it may finish.
        sh.pump_for(500ms);
        create("continued");
      });
  EXPECT_EQ(record.notes, "stopped by " + std::to_string(SIGTSTP) + "\n") << record.terminal;
  EXPECT_EQ(record.status, 0) << record.terminal;
  EXPECT_NE(record.terminal.find("test result: ok. 31 passed; 0 failed"), std::string::npos)
      << record.terminal;
  EXPECT_EQ(record.terminal.find("has been running for over"), std::string::npos)
      << record.terminal;
  EXPECT_EQ(count_lines(trace(), "step "), 30u) << trace();
}

INSTANTIATE_TEST_SUITE_P(workers, job_control_started, ::testing::Values("fork", "exec"),
                         [](const auto& method) { return method.param; });

// A SIGSTOP the supervisor cannot catch: after SIGCONT, its deadlines are moved as well.
TEST_F(job_control, KillStopAndContinueGiveNoFalseTimeLimit) {
  const pid_t run = tally_tests::start_run(TALLY_JOB_CONTROL_SUITE, dir_,
                                           {"--exact", "holds_through_a_stop"}, env());
  const auto give_up = clock_type::now() + 30s;
  while (trace().empty() && clock_type::now() < give_up) std::this_thread::sleep_for(10ms);
  ::kill(run, SIGSTOP);
  std::this_thread::sleep_for(4s);  // longer than the case's limit of 3 s
  ::kill(run, SIGCONT);
  // Time for a deadline the stop had overrun to end the case, before it may finish.
  std::this_thread::sleep_for(500ms);
  create("continued");
  const auto status = tally_tests::wait_and_require_no_survivors(run, 30s);
  EXPECT_EQ(status, 0) << dir_.out();
  EXPECT_NE(dir_.out().find("test holds_through_a_stop ... ok"), std::string::npos) << dir_.out();
}

// A stopped run, its workers stopped with it, that is then killed with SIGKILL leaves nothing
// behind: the warden, which a stop of the job does not stop, ends the stopped workers'
// groups. The stop comes as Ctrl-Z's does, a SIGTSTP to the supervisor, which stops every
// worker it follows and then itself. The run leads a process group of its own, whose parent
// (this test) is in another group of the session: a group without one is orphaned, and the
// kernel drops a SIGTSTP's stop there (the supervisor then continues its workers and the run
// goes on, as it should). Stopping processes by hand instead could catch a worker between
// its fork and the moment the supervisor records it, which only such an outside stop can hit.
TEST_F(job_control, KillOfAStoppedRunLeavesNoWorker) {
  // The run must catch SIGTSTP, which it leaves alone when it inherits it ignored, as a CI
  // runner may hand it to the tests.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  struct sigaction previous {};
  ::sigaction(SIGTSTP, &by_default, &previous);
  const pid_t run = tally_tests::start_run(TALLY_JOB_CONTROL_SUITE, dir_,
                                           {"--test-threads=2", "holds_through_a_stop", "steps::"},
                                           env(), /*own_group=*/true);
  ::sigaction(SIGTSTP, &previous, nullptr);
  const auto give_up = clock_type::now() + 30s;
  while (trace().empty() && clock_type::now() < give_up) std::this_thread::sleep_for(10ms);
  // 't' is a stop seen by a tracer: LeakSanitizer's check between cases traces the worker.
  const auto stopped = [](pid_t pid) {
    const char state = process_state(pid);
    return state == 'T' || state == 't';
  };
  const auto all_stopped = [run, &stopped] {
    const auto workers = workers_of(run);
    return stopped(run) && !workers.empty() && std::all_of(workers.begin(), workers.end(), stopped);
  };
  ::kill(run, SIGTSTP);
  while (!all_stopped() && clock_type::now() < give_up) std::this_thread::sleep_for(10ms);
  if (!all_stopped()) {
    std::ostringstream states;
    states << "the run and its workers did not all stop: run " << process_state(run);
    for (const pid_t child : children_of(run)) {
      states << ", " << child << " " << process_state(child) << " "
             << read_file("/proc/" + std::to_string(child) + "/comm");
    }
    ADD_FAILURE() << states.str();
  }
  ::kill(run, SIGKILL);
  // Reaps the run, then requires that nothing it started is left (two seconds to die).
  tally_tests::wait_and_require_no_survivors(run, 30s);
}

// Started with SIGHUP ignored (nohup): a SIGHUP does not interrupt the run, and the workers
// keep it ignored, also after a case that gave it the default action.
TEST_F(job_control, SighupInheritedIgnoredStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGHUP, &ignore, &previous);
  const pid_t run = tally_tests::start_run(TALLY_JOB_CONTROL_SUITE, dir_,
                                           {"--test-threads=1", "hup_"}, env());
  ::sigaction(SIGHUP, &previous, nullptr);
  const auto give_up = clock_type::now() + 30s;
  while (trace().empty() && clock_type::now() < give_up) std::this_thread::sleep_for(10ms);
  ::kill(run, SIGHUP);
  create("hung_up");
  const auto status = tally_tests::wait_and_require_no_survivors(run, 30s);
  EXPECT_EQ(status, 0) << dir_.out();
  EXPECT_NE(dir_.out().find("test result: ok. 2 passed"), std::string::npos) << dir_.out();
  EXPECT_EQ(trace(), "hup_1 started\nSIGHUP ignored\n");
}

// The terminal goes away mid-run: the run is interrupted by SIGHUP, and although standard
// output now fails, every report file is written whole and the status is 128 + SIGHUP.
TEST_F(job_control, HangUpWritesEveryReportFile) {
  const fs::path xml = dir_.dir() / "report.xml";
  const fs::path log = dir_.dir() / "run.log";
  const auto record = run_in_terminal(
      dir_, TALLY_JOB_CONTROL_SUITE, {"--test-threads=2", "steps::", "--logfile", log.string()},
      env({"XML_OUTPUT_FILE=" + xml.string()}), [this](shell& sh, std::ostream& notes) {
        if (!sh.pump_until([&] { return count_lines(trace(), "step ") >= 3; }, 30s)) {
          notes << "the run never got going\n";
        }
        sh.hang_up();
      });
  EXPECT_EQ(record.notes, "");
  EXPECT_EQ(record.status, 128 + SIGHUP) << record.terminal;
  std::string complaint;
  EXPECT_TRUE(tally_tests::junit_validates(xml, complaint)) << complaint << read_file(xml);
  EXPECT_NE(read_file(xml).find("<testcase"), std::string::npos) << read_file(xml);
  // A line per case that started: passed, or interrupted while it ran.
  const std::string logged = read_file(log);
  EXPECT_GE(count_lines(logged, ""), 3u) << logged;
  EXPECT_TRUE(logged.ends_with("\n")) << logged;
  std::istringstream lines(logged);
  const std::regex verdict("(ok|failed: interrupted by SIGHUP) steps::[0-9]+");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, verdict)) << line;
  }
}

// Standard output breaks mid-run without a signal (its reader went away): the run starts no
// further case, yet the report files hold every case that ran, and the status and the text
// are those of a report that could not be written.
TEST_F(job_control, BrokenStandardOutputStillWritesTheReportFiles) {
  const fs::path xml = dir_.dir() / "report.xml";
  const fs::path log = dir_.dir() / "run.log";
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string err = (dir_.dir() / "stderr").string();
  const pid_t run = tally_tests::start_program(
      TALLY_JOB_CONTROL_SUITE, {"--test-threads=2", "steps::", "--logfile", log.string()},
      env({"XML_OUTPUT_FILE=" + xml.string()}), [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      });
  ::close(ends[1]);
  // Read until the first verdict, then go away.
  std::string seen;
  char buffer[256];
  for (ssize_t n = 0; seen.find(" ... ok\n") == std::string::npos &&
                      (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  const auto status = tally_tests::wait_and_require_no_survivors(run, 30s);
  EXPECT_EQ(status, 101) << seen;
  EXPECT_EQ(read_file(err), "error: io error when listing tests: write to the report: Broken pipe\n");
  std::string complaint;
  EXPECT_TRUE(tally_tests::junit_validates(xml, complaint)) << complaint << read_file(xml);
  const std::string logged = read_file(log);
  EXPECT_GE(count_lines(logged, "ok steps::"), 1u) << logged;
  EXPECT_EQ(count_lines(logged, ""), count_lines(logged, "ok steps::")) << logged;
}

}  // namespace
