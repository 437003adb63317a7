// Cases for runs under job control, a hang-up and inherited signal dispositions. Each leaves
// lines in the trace file $JOB_CONTROL_DIR/trace (one write each, appended), so the test that
// plays the shell can tell when a case runs, and waits for the files it creates there: one
// case holds until the shell has stopped and continued the job, within a short time limit that
// the stop would have overrun; others print to the terminal, or report the worker's SIGHUP
// disposition after a case changed it.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tally/tally.hpp"

namespace {

std::filesystem::path job_dir() {
  const char* dir = std::getenv("JOB_CONTROL_DIR");
  return dir != nullptr ? dir : ".";
}

void trace(const std::string& line) {
  const std::string text = line + "\n";
  const int fd = ::open((job_dir() / "trace").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  TALLY_ASSERT_MSG(fd >= 0, "cannot open the trace file");
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  TALLY_ASSERT_EQ(written, static_cast<ssize_t>(text.size()));
}

// Waits (at most 30 s, far past any test's deadline) for the test to create `name`.
void wait_for_file(const char* name) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(job_dir() / name)) {
    TALLY_ASSERT_MSG(std::chrono::steady_clock::now() < give_up, "{} never appeared", name);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string sighup_disposition() {
  struct sigaction now {};
  ::sigaction(SIGHUP, nullptr, &now);
  if (now.sa_handler == SIG_IGN) return "ignored";
  if (now.sa_handler == SIG_DFL) return "default";
  return "caught";
}

}  // namespace

// Started first; ends only once the shell has continued the job, so it is running for the
// whole stop, which is longer than its limit.
TALLY_CASE(holds_through_a_stop, .timeout = std::chrono::seconds{3}) {
  trace("holds_through_a_stop started");
  wait_for_file("continued");
}

// Sorted to run one after the other in one worker: the first changes SIGHUP's disposition,
// the second reports what the worker gave it back. The first also waits until the test has
// sent the supervisor a SIGHUP.
TALLY_CASE(hup_1_resets_sighup) {
  std::signal(SIGHUP, SIG_DFL);
  trace("hup_1 started");
  wait_for_file("hung_up");
}

TALLY_CASE(hup_2_reports_sighup) { trace("SIGHUP " + sighup_disposition()); }

TALLY_CASE(prints_a_line) {
  std::printf("a line from the case\n");
  std::fflush(stdout);
  tally::print("and one from tally::print\n");
}

// Steps of a run long enough to be stopped in the middle.
TALLY_CASES(steps, (std::array{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                               19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29})) {
  trace("step " + std::to_string(row));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
