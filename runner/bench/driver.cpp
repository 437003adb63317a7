// Runs the benchmark suites built on tally and on GoogleTest side by side and prints, per
// scenario, the median whole-process wall time of each, their ratio against the goal, and
// the peak memory of the 10,000-case programs. Runs alternate between the two programs (and
// which goes first), so machine noise falls on both alike.
//   tally_bench_driver BIN_DIR [RUNS]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace {

struct measurement {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs the program with its output discarded; throws unless it exits with status 0.
measurement run_once(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(fmt::format("cannot start {}", command[0]));
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(fmt::format("{} did not pass (status {})", command[0], status));
  }
  return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct comparison {
  double tally_seconds;
  double gtest_seconds;
  long tally_peak_kib;
  long gtest_peak_kib;
};

comparison compare(const std::vector<std::string>& tally, const std::vector<std::string>& gtest,
                   int runs) {
  std::vector<double> tally_times;
  std::vector<double> gtest_times;
  long tally_peak = 0;
  long gtest_peak = 0;
  run_once(tally);  // warm the page cache for both before measuring
  run_once(gtest);
  for (int i = 0; i < runs; ++i) {
    const bool tally_first = i % 2 == 0;
    const measurement a = run_once(tally_first ? tally : gtest);
    const measurement b = run_once(tally_first ? gtest : tally);
    const measurement& t = tally_first ? a : b;
    const measurement& g = tally_first ? b : a;
    tally_times.push_back(t.seconds);
    gtest_times.push_back(g.seconds);
    tally_peak = std::max(tally_peak, t.peak_kib);
    gtest_peak = std::max(gtest_peak, g.peak_kib);
  }
  return {median(tally_times), median(gtest_times), tally_peak, gtest_peak};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::fputs("usage: tally_bench_driver BIN_DIR [RUNS]\n", stderr);
      return 2;
    }
    const std::string bin = argv[1];
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 7;

    fmt::print("{} runs per program, medians of whole-process wall time\n\n", runs);
    fmt::print("{:<38} {:>10} {:>12} {:>8} {:>8}\n", "scenario", "tally (s)", "GoogleTest",
               "ratio", "goal");
    const comparison trivial = compare({bin + "/tally_bench_trivial", "--test-threads=1"},
                                       {bin + "/gtest_bench_trivial"}, runs);
    fmt::print("{:<38} {:>10.3f} {:>12.3f} {:>8.2f} {:>8}\n",
               "10,000 trivial cases, 1 thread", trivial.tally_seconds, trivial.gtest_seconds,
               trivial.tally_seconds / trivial.gtest_seconds, "<= 1.00");
    const comparison sleeping = compare({bin + "/tally_bench_sleeping", "--test-threads=2"},
                                        {bin + "/gtest_bench_sleeping"}, runs);
    fmt::print("{:<38} {:>10.3f} {:>12.3f} {:>8.2f} {:>8}\n",
               "1,000 cases sleeping 1 ms, 2 threads*", sleeping.tally_seconds,
               sleeping.gtest_seconds, sleeping.tally_seconds / sleeping.gtest_seconds, "<= 0.55");
    fmt::print("  * GoogleTest runs its cases one after another\n\n");
    fmt::print("peak memory, 10,000 trivial cases: tally {:.1f} MiB, GoogleTest {:.1f} MiB "
               "(ratio {:.2f})\n",
               static_cast<double>(trivial.tally_peak_kib) / 1024.0,
               static_cast<double>(trivial.gtest_peak_kib) / 1024.0,
               static_cast<double>(trivial.tally_peak_kib) /
                   static_cast<double>(trivial.gtest_peak_kib));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tally_bench_driver: %s\n", error.what());
    return 1;
  }
}
