// Cases that misbehave in every way a case can: ending its process (signals, exit, abort,
// std::terminate), failed checks the runner never catches (swallowed, on another thread, out
// of a destructor), output that bypasses the C++ streams or is huge, a child that outlives the
// case, a closed stdout, and hangs (one of them deaf to SIGTERM). The supervised runner must give each a true verdict and
// keep the report whole. TALLY_MISBEHAVE_DIR names a directory for the lingering child's pid.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "tally/tally.hpp"

namespace {

void sleep_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

struct checks_on_destruction {
  ~checks_on_destruction() { TALLY_ASSERT(2 + 2 == 5); }
};

}  // namespace

TALLY_CASE(aborts) { std::abort(); }

TALLY_CASE(calls_exit_zero) { std::exit(0); }

TALLY_CASE(calls_raw_exit_zero) { ::_exit(0); }

TALLY_CASE(check_in_destructor) {
  checks_on_destruction guard;
  tally::print("guard armed\n");
}

TALLY_CASE(check_on_joined_thread) {
  std::thread helper([] { TALLY_ASSERT_EQ(6 * 7, 41); });
  helper.join();
}

TALLY_CASE(closes_stdout) {
  ::close(STDOUT_FILENO);
  std::printf("written into a closed descriptor\n");
}

TALLY_CASE(forks_lingering_child) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  TALLY_ASSERT(child > 0);
  if (const char* dir = std::getenv("TALLY_MISBEHAVE_DIR")) {
    std::ofstream(std::string(dir) + "/lingering.pid") << child << '\n';
  }
}

TALLY_CASE(hangs) { sleep_forever(); }

TALLY_CASE(hangs_with_own_limit, .timeout = std::chrono::seconds{3}) { sleep_forever(); }

// Outlasts SIGTERM: only the SIGKILL after the grace ends it.
TALLY_CASE(ignores_sigterm) {
  std::signal(SIGTERM, SIG_IGN);
  sleep_forever();
}

TALLY_CASE(kills_itself) { std::raise(SIGKILL); }

// A volatile pointer: the compiler cannot see that it is null, and writes through it.
static int* volatile nowhere = nullptr;

TALLY_CASE(null_write) { *nowhere = 1; }

TALLY_CASE(passes) { TALLY_ASSERT(true); }

// Its own generous limit: under a sanitizer on a busy machine, 50 MB take more than the
// short limit the hanging cases run under.
TALLY_CASE(prints_50_mb, .timeout = std::chrono::seconds{120}) {
  const std::string line(1023, 'x');
  for (int i = 0; i < 50 * 1024; ++i) std::printf("%s\n", line.c_str());
  TALLY_FAIL("printed {} bytes", 50 * 1024 * 1024);
}

TALLY_CASE(prints_everywhere) {
  std::printf("from printf\n");
  std::fflush(stdout);
  [[maybe_unused]] auto a = ::write(STDOUT_FILENO, "from write 1\n", 13);
  [[maybe_unused]] auto b = ::write(STDERR_FILENO, "from write 2\n", 13);
  std::thread([] { std::puts("from a thread"); }).join();
  std::fflush(stdout);
  TALLY_ASSERT(std::system("echo from a child process") == 0);
  TALLY_FAIL("printed everywhere");
}

TALLY_CASE(swallows_check) {
  try {
    TALLY_ASSERT(1 == 2);
  } catch (...) {
  }
}

TALLY_CASE(terminates) { std::terminate(); }

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 17> table{
      &aborts_case,          &calls_exit_zero_case,       &calls_raw_exit_zero_case,
      &check_in_destructor_case, &check_on_joined_thread_case, &closes_stdout_case,
      &forks_lingering_child_case, &hangs_case,           &hangs_with_own_limit_case,
      &ignores_sigterm_case, &kills_itself_case,    &null_write_case,            &passes_case,
      &prints_50_mb_case,    &prints_everywhere_case,     &swallows_check_case,
      &terminates_case};
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
