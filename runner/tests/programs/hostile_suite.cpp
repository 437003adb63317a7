// Cases that attack the worker process that runs them rather than fail: a child that returns
// into the runner, daemon(), writes into every descriptor and into the runner's channel,
// stdin, SIGSTOP, process-wide state left for the next case (an alarm, SIGCHLD ignored,
// standard streams closed or reopened), a child that prints after its case ended, a thread
// that fails after its case ended, pthread_exit, every descriptor closed (and files opened
// up to the worker's channel's number), a raw fork system call, and a full disk. The
// supervised runner must give each a true verdict and keep the other cases' verdicts true.
// TALLY_MISBEHAVE_DIR names a directory for the pids of the children the cases leave.
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "tally/tally.hpp"

namespace {

void sleep_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Leaves `pid` in TALLY_MISBEHAVE_DIR/<file>, for the test to check that it was ended.
void record_pid(const char* file, pid_t pid) {
  if (const char* dir = std::getenv("TALLY_MISBEHAVE_DIR")) {
    std::ofstream(std::string(dir) + "/" + file) << pid << '\n';
  }
}

// Waits for `child` and ends the case as failed unless it could be waited for.
void wait_for(pid_t child) {
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(child, &status, 0);
  } while (got < 0 && errno == EINTR);
  TALLY_ASSERT_EQ(got, child, "waitpid for the child");
}

}  // namespace

// The alarm outlives the case; the next case of the worker must not die of it.
TALLY_CASE(arms_alarm) { ::alarm(1); }

// The worker learns of its supervisor's death through the parent-death signal: a case that
// clears it, or takes the signal for a handler of its own; and one that clears it, then
// hangs (its worker's pid in disarmed.pid once it cleared it).
TALLY_CASE(clears_parent_death_signal) { TALLY_ASSERT_EQ(::prctl(PR_SET_PDEATHSIG, 0UL), 0); }

TALLY_CASE(clears_parent_death_signal_then_waits) {
  TALLY_ASSERT_EQ(::prctl(PR_SET_PDEATHSIG, 0UL), 0);
  record_pid("disarmed.pid", ::getpid());
  sleep_forever();
}

TALLY_CASE(closes_descriptor_1) { ::close(STDOUT_FILENO); }

TALLY_CASE(closes_every_descriptor) { ::close_range(0, ~0U, 0); }

// The same, then a pause before returning: the supervisor is sure to look at the channel while
// the worker holds no end of it.
TALLY_CASE(closes_every_descriptor_then_waits) {
  ::close_range(0, ~0U, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TALLY_CASE(closes_stdout_file) { std::fclose(stdout); }

// daemon() ends the process that called it with _exit(0); its child returns from the case.
TALLY_CASE(daemonizes) { TALLY_ASSERT_EQ(::daemon(1, 1), 0); }

TALLY_CASE(ends_its_thread) { ::pthread_exit(nullptr); }

// A child that leaves the case by returning instead of _exit: only the parent's verdict counts.
TALLY_CASE(forks_child_that_returns) {
  const pid_t child = ::fork();
  TALLY_ASSERT(child >= 0);
  if (child == 0) return;
  wait_for(child);
}

// The same child, with more output than a pipe holds captured before it returns.
TALLY_CASE(forks_child_that_returns_after_a_big_write) {
  const pid_t child = ::fork();
  TALLY_ASSERT(child >= 0);
  if (child == 0) {
    const std::string blob(96 * 1024, 'b');
    std::fwrite(blob.data(), 1, blob.size(), stdout);
    std::fflush(stdout);
    return;
  }
  wait_for(child);
}

// The same with the fork system call itself: no pthread_atfork handler runs in the child.
TALLY_CASE(forks_raw_child_that_returns) {
  const auto child = static_cast<pid_t>(::syscall(SYS_fork));
  TALLY_ASSERT(child >= 0);
  if (child == 0) return;
  wait_for(child);
}

// The same, and the parent then fails: its verdict is the parent's, whatever the child did.
TALLY_CASE(forks_raw_child_then_fails) {
  const auto child = static_cast<pid_t>(::syscall(SYS_fork));
  TALLY_ASSERT(child >= 0);
  if (child == 0) return;
  wait_for(child);
  TALLY_FAIL("the parent fails after its child returned");
}

// A child in a session of its own, out of the worker's process group, that outlives the case.
TALLY_CASE(forks_child_in_own_session) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::sleep(60);
    ::_exit(0);
  }
  TALLY_ASSERT(child > 0);
  record_pid("session.pid", child);
}

TALLY_CASE(forks_lingering_child) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  TALLY_ASSERT(child > 0);
  record_pid("lingering.pid", child);
}

// Standard input taken from a file, as a program under test might.
TALLY_CASE(freopens_stdin) { TALLY_ASSERT(std::freopen("/etc/passwd", "r", stdin) != nullptr); }

TALLY_CASE(hangs) { sleep_forever(); }

TALLY_CASE(ignores_sigchld) { std::signal(SIGCHLD, SIG_IGN); }

// The child prints when its case has long returned, while the next case of the worker runs.
TALLY_CASE(leaves_printing_child) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    [[maybe_unused]] const auto n = ::write(STDOUT_FILENO, "from a lingering child\n", 23);
    ::_exit(0);
  }
  TALLY_ASSERT(child > 0);
}

// A thread the case leaves running fails a check when its case has long returned.
TALLY_CASE(leaves_thread_failing_later) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TALLY_FAIL("late failure of a thread its case left running");
  }).detach();
}

// A mebibyte of log through std::cout, then a failed check: with TMPDIR on a small file system
// the capture fills up first.
TALLY_CASE(logs_a_mebibyte_then_fails) {
  const std::string line(1023, 'l');
  for (int i = 0; i < 1024; ++i) std::cout << line << '\n';
  TALLY_FAIL("failed after a mebibyte of log");
}

// The same with a check that goes on: its report is written when it fails, into the full
// capture.
TALLY_CASE(logs_a_mebibyte_then_checks) {
  const std::string line(1023, 'l');
  for (int i = 0; i < 1024; ++i) std::cout << line << '\n';
  TALLY_CHECK_MSG(false, "a check that went on after a mebibyte of log");
}

TALLY_CASE(passes) { TALLY_ASSERT(true); }

// Output through both standard paths, then a failure, so that the report shows it.
TALLY_CASE(prints_then_fails) {
  std::cout << "printed with cout" << std::endl;
  std::printf("printed with printf\n");
  TALLY_FAIL("failed after printing");
}

TALLY_CASE(reads_stdin) {
  char byte = 0;
  const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
  TALLY_ASSERT_EQ(n, 0, "read from standard input");
  TALLY_ASSERT_EQ(std::getchar(), EOF, "getchar from stdin");
}

// Closes every descriptor from 3 up, as daemons do, then opens files until one takes the
// number of the worker's channel (200, or the top of a lower descriptor limit) or no number
// is left.
TALLY_CASE(reopens_descriptors_up_to_the_channel) {
  ::close_range(3, ~0U, 0);
  for (;;) {
    const int fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || fd >= 200) break;
  }
}

TALLY_CASE(sleeps_then_fails) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  TALLY_FAIL("failed on purpose after a second");
}

TALLY_CASE(sleeps_two_seconds) { std::this_thread::sleep_for(std::chrono::seconds(2)); }

TALLY_CASE(stops_itself) { std::raise(SIGSTOP); }

// Fails unless SIGCHLD is back to its default, where waitpid sees the child's status.
extern "C" void ignore_the_signal(int) {}

TALLY_CASE(takes_parent_death_signal) {
  struct sigaction action {};
  action.sa_handler = ignore_the_signal;
  TALLY_ASSERT_EQ(::sigaction(SIGRTMAX - 1, &action, nullptr), 0);
}

TALLY_CASE(waits_for_child_status) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(3);
  TALLY_ASSERT(child > 0);
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(child, &status, 0);
  } while (got < 0 && errno == EINTR);
  TALLY_ASSERT_EQ(got, child, "waitpid for the child");
  TALLY_ASSERT(WIFEXITED(status));
  TALLY_ASSERT_EQ(WEXITSTATUS(status), 3);
}

// hangs, named to sort after the cases that change the worker before it.
TALLY_CASE(waits_forever) { sleep_forever(); }

// 64 bytes that no frame starts with, into every pipe and socket this process may write to.
TALLY_CASE(writes_garbage_into_pipes) {
  const std::array<unsigned char, 64> garbage = [] {
    std::array<unsigned char, 64> bytes{};
    bytes.fill(0xff);
    return bytes;
  }();
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) continue;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    [[maybe_unused]] const auto n = ::write(fd, garbage.data(), garbage.size());
  }
}

// A log library that writes to whatever descriptors it finds open.
TALLY_CASE(writes_to_every_descriptor) {
  for (int fd = 3; fd <= 20; ++fd) {
    [[maybe_unused]] const auto n = ::write(fd, "log line\n", 9);
  }
}

// Named to sort last, so that it runs after any other case of its worker.
TALLY_CASE(zz_fails_on_purpose) { TALLY_FAIL("failed on purpose"); }

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 35> table{
      &arms_alarm_case,
      &clears_parent_death_signal_case,
      &clears_parent_death_signal_then_waits_case,
      &closes_descriptor_1_case,
      &closes_every_descriptor_case,
      &closes_every_descriptor_then_waits_case,
      &closes_stdout_file_case,
      &daemonizes_case,
      &ends_its_thread_case,
      &forks_child_in_own_session_case,
      &forks_child_that_returns_case,
      &forks_child_that_returns_after_a_big_write_case,
      &forks_lingering_child_case,
      &forks_raw_child_that_returns_case,
      &forks_raw_child_then_fails_case,
      &freopens_stdin_case,
      &hangs_case,
      &ignores_sigchld_case,
      &leaves_printing_child_case,
      &leaves_thread_failing_later_case,
      &logs_a_mebibyte_then_checks_case,
      &logs_a_mebibyte_then_fails_case,
      &passes_case,
      &prints_then_fails_case,
      &reads_stdin_case,
      &reopens_descriptors_up_to_the_channel_case,
      &sleeps_then_fails_case,
      &sleeps_two_seconds_case,
      &stops_itself_case,
      &takes_parent_death_signal_case,
      &waits_for_child_status_case,
      &waits_forever_case,
      &writes_garbage_into_pipes_case,
      &writes_to_every_descriptor_case,
      &zz_fails_on_purpose_case,
  };
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
