// Measures the peak memory of runs whose cases print a lot: 2,000 cases printing 1 MiB each,
// with XML_OUTPUT_FILE set, passing and failing, in worker processes and in-process, against
// the same program whose cases print nothing (the floor, measured in the same run). Peak is
// wait4's ru_maxrss: that of the largest process of the run. Goal: at most 64 MiB.
//   tally_bench_memory PROGRAM [SCRATCH_DIR]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "measured_run.hpp"

namespace {

using tally_bench::measurement;
using tally_bench::run_once;

constexpr double goal_mib = 64;

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::fputs("usage: tally_bench_memory PROGRAM [SCRATCH_DIR]\n", stderr);
      return 2;
    }
    const std::string program = argv[1];
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path scratch =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    const std::string xml = (scratch / fmt::format("tally-bench-memory-{}.xml", ::getpid())).string();

    fmt::print("peak memory (largest process of the run, wait4 ru_maxrss), 2,000 cases, "
               "XML_OUTPUT_FILE set, 2 workers; goal <= {:.0f} MiB\n\n", goal_mib);
    fmt::print("{:<34} {:>12} {:>12} {:>10} {:>9} {:>8}\n", "scenario", "peak (MiB)",
               "floor (MiB)", "x floor", "time (s)", "goal");
    bool all_met = true;
    for (const bool in_process : {false, true}) {
      std::vector<std::string> command{program, "--test-threads=2"};
      std::vector<std::string> env{"XML_OUTPUT_FILE=" + xml};
      if (in_process) {
        command.insert(command.end(), {"-Z", "unstable-options", "--force-run-in-process"});
        env.emplace_back("TALLY_UNSTABLE=1");
      }
      std::vector<std::string> quiet_env = env;
      quiet_env.emplace_back("TALLY_BENCH_QUIET=1");
      const measurement floor = run_once({command, quiet_env, 0});
      for (const bool failing : {false, true}) {
        std::vector<std::string> loud_env = env;
        if (failing) loud_env.emplace_back("TALLY_BENCH_FAIL=1");
        const measurement m = run_once({command, loud_env, failing ? 101 : 0});
        const bool met = mib(m.peak_kib) <= goal_mib;
        all_met = all_met && met;
        fmt::print("{:<34} {:>12.1f} {:>12.1f} {:>10.2f} {:>9.1f} {:>8}\n",
                   fmt::format("1 MiB each, {}, {}", failing ? "failing" : "passing",
                               in_process ? "in-process" : "supervised"),
                   mib(m.peak_kib), mib(floor.peak_kib), mib(m.peak_kib) / mib(floor.peak_kib), m.seconds,
                   met ? "met" : "MISSED");
        std::fflush(stdout);  // each row as it is measured: a run takes minutes
      }
    }
    std::filesystem::remove(xml);
    return all_met ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tally_bench_memory: %s\n", error.what());
    return 1;
  }
}
