// Cases for how a case's ending is learnt and reported in the harder ways: exit expectations
// in a program that ignores SIGCHLD or reaps every child itself, scratch directories of cases
// that end their worker or are ended, TALLY_SKIP in a fixture's tear-down, and go-on checks
// failing by the hundred thousand. A program of its own, so the runtime suite's goldens keep
// their case counts.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tally/tally.hpp"

// Exit expectations in a program that ignores SIGCHLD, or reaps every child in a handler as
// servers do: each expectation still learns how its own child ended, every time.

namespace {

void reap_every_child(int) {
  const int saved = errno;
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// SIGCHLD's disposition for the scope, the previous one after.
class sigchld_disposition {
 public:
  explicit sigchld_disposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, &previous_);
  }
  ~sigchld_disposition() { ::sigaction(SIGCHLD, &previous_, nullptr); }
  sigchld_disposition(const sigchld_disposition&) = delete;
  sigchld_disposition& operator=(const sigchld_disposition&) = delete;

 private:
  struct sigaction previous_ {};
};

void expect_true_endings_under(void (*handler)(int)) {
  const sigchld_disposition disposition(handler);
  for (int round = 0; round < 10; ++round) {
    TALLY_ASSERT_EXITS(std::abort(), tally::killed_by(SIGABRT), "");
    TALLY_ASSERT_EXITS(std::exit(3), tally::exits_with(3), "");
  }
}

}  // namespace

TALLY_CASE(sigchld_default_endings) { expect_true_endings_under(SIG_DFL); }
TALLY_CASE(sigchld_ignored_endings) { expect_true_endings_under(SIG_IGN); }
TALLY_CASE(sigchld_reaped_endings) { expect_true_endings_under(reap_every_child); }

TALLY_CASE(sigchld_ignored_wrong_status) {
  const sigchld_disposition disposition(SIG_IGN);
  TALLY_ASSERT_EXITS(std::exit(3), tally::exits_with(0), "");
}

TALLY_CASE(sigchld_reaped_abort_is_no_exit) {
  const sigchld_disposition disposition(reap_every_child);
  TALLY_ASSERT_EXITS(std::abort(), tally::exits_with(0), "");
}

// Cases the run ends, or that end their worker, after making their scratch directory: it is
// kept and named like a failed case's.

TALLY_CASE(timed_out_keeps_its_directory, .timeout = std::chrono::seconds{1}) {
  tally::print("made: {}\n", tally::scratch_dir());
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TALLY_CASE(crash_keeps_its_directory) {
  tally::print("made: {}\n", tally::scratch_dir());
  std::fflush(stdout);
  std::abort();
}

// TALLY_SKIP in a fixture's tear-down: the case is skipped once the tear-down is done, and
// the rest of the tear-down runs; a failed check in the body still decides.

struct skips_in_teardown {
  skips_in_teardown() = default;
  skips_in_teardown(const skips_in_teardown&) = delete;
  skips_in_teardown& operator=(const skips_in_teardown&) = delete;
  ~skips_in_teardown() {
    TALLY_SKIP("the service went away during the {}", "tear-down");
    tally::print("tear-down went on after the skip\n");
  }
};

TALLY_CASE_F(skips_in_teardown, after_a_passing_body) {}
TALLY_CASE_F(skips_in_teardown, after_a_failed_check) { TALLY_ASSERT_EQ(1 + 1, 3); }
TALLY_CASE_F(skips_in_teardown, after_a_skip_in_the_body) { TALLY_SKIP("skipped in the body"); }

// Checks that go on, failing by the hundred thousand: the case's failure text keeps the first
// and the last of them and the count of the rest.

TALLY_CASE(many_go_on_failures) {
  for (int i = 0; i < 120000; ++i) TALLY_CHECK_EQ(i, -1);
}
