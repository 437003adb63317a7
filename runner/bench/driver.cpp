// Runs the benchmark suites built on tally, GoogleTest, doctest and Catch2 2.x side by side
// and prints, per scenario, the median whole-process wall and CPU time of each, tally's ratios
// against its goals, and the peak memory of the 10,000-case programs. tally runs supervised
// (the default) and, for comparison, in-process (--force-run-in-process). Runs rotate
// between the programs of a scenario (and which goes first), so machine noise falls on all
// alike.
//   tally_bench_driver BIN_DIR [RUNS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "measured_run.hpp"

namespace {

using tally_bench::measurement;
using tally_bench::program;
using tally_bench::run_once;

// Turns repeated process runs into a printed comparison. main builds program descriptions (command
// line, extra environment, expected exit status) and hands them in groups to compare, which calls
// run_once and reduces the samples to one result per program, in the order given. That order ties
// the parts together: the peer enumerators index the vectors that scenario returns. The trivial
// results are kept to the end because the closing memory report reads their peaks. An exception
// from a failed run ends the driver with status 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An even count averages the two middle samples, so 1, 2, 4, 9 gives 3. The list must not be
  // empty, or n / 2 - 1 would wrap around; main keeps runs at 1 or more.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct result {
  double seconds = 0;      // median wall time
  double cpu_seconds = 0;  // median CPU time, the run's processes together
  // The highest peak among the measured runs, not a median like the two times above.
  long peak_kib = 0;
};

// Runs each program `runs` times, rotating the order every round; medians and peak memory.
std::vector<result> compare(const std::vector<program>& programs, int runs) {
  const std::size_t n = programs.size();
  std::vector<std::vector<double>> times(n);
  std::vector<std::vector<double>> cpu_times(n);
  std::vector<result> results(n);
  // These measurements are dropped, so neither the medians nor the peaks include them. A program
  // that cannot start or exits with the wrong status throws here, before the timed rounds begin.
  for (const program& p : programs) run_once(p);  // warm the page cache before measuring
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      // With five programs, round 0 runs 0 1 2 3 4 and round 1 runs 1 2 3 4 0. Samples are filed
      // under i, not k, so the rotation leaves the order of the results unchanged.
      const std::size_t i = (k + static_cast<std::size_t>(round)) % n;
      const measurement m = run_once(programs[i]);
      times[i].push_back(m.seconds);
      cpu_times[i].push_back(m.cpu_seconds);
      results[i].peak_kib = std::max(results[i].peak_kib, m.peak_kib);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    results[i].seconds = median(times[i]);
    results[i].cpu_seconds = median(cpu_times[i]);
  }
  return results;
}

std::string verdict(double ratio, double most) {
  // The comparison uses the unrounded ratio: 0.704 against 0.70 is MISSED, although the table
  // shows it as 0.70.
  return fmt::format("<= {:.2f}: {}", most, ratio <= most ? "met" : "MISSED");
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::fputs("usage: tally_bench_driver BIN_DIR [RUNS]\n", stderr);
      return 2;
    }
    const std::string bin = argv[1];
    // A count below 1 is raised to 1, which median depends on. Text that std::stoi cannot parse
    // throws and ends in the handler below with status 1.
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 7;
    const std::vector<std::string> unstable{"TALLY_UNSTABLE=1"};
    const std::vector<std::string> in_process{"-Z", "unstable-options", "--force-run-in-process"};
    const auto tally = [&](const std::string& name, std::vector<std::string> args, bool inproc) {
      program p{{bin + "/" + name}, inproc ? unstable : std::vector<std::string>{}, 0};
      if (inproc) p.command.insert(p.command.end(), in_process.begin(), in_process.end());
      p.command.insert(p.command.end(), args.begin(), args.end());
      return p;
    };

    fmt::print("{} runs per program, medians of whole-process wall time and CPU time (user and "
               "system, every process of the run); tally supervised, and in-process "
               "(--force-run-in-process)\n\n",
               runs);
    // The programs of one scenario, in the order the results come back.
    enum peer : std::size_t { supervised, in_process_run, gtest, doctest, catch2 };
    // The list below must follow the order of peer, because the results are looked up by those
    // enumerators. threads goes to the two tally entries; the peers run without arguments.
    const auto scenario = [&](const std::string& kind, const std::string& threads) {
      return compare({tally("tally_bench_" + kind, {threads}, false),
                      tally("tally_bench_" + kind, {threads}, true),
                      program{{bin + "/gtest_bench_" + kind}, {}, 0},
                      program{{bin + "/doctest_bench_" + kind}, {}, 0},
                      program{{bin + "/catch2_bench_" + kind}, {}, 0}},
                     runs);
    };
    // One line per peer: times, then tally's ratios supervised (in-process), wall and CPU.
    const auto against = [](const std::vector<result>& r, peer other, const std::string& name,
                            const std::string& goals) {
      fmt::print("  {:<11} {:>7.3f} s ({:>7.3f} s CPU)   ratio wall {:>5.2f} ({:>5.2f}), "
                 "CPU {:>5.2f} ({:>5.2f})   {}\n",
                 name, r[other].seconds, r[other].cpu_seconds,
                 r[supervised].seconds / r[other].seconds,
                 r[in_process_run].seconds / r[other].seconds,
                 r[supervised].cpu_seconds / r[other].cpu_seconds,
                 r[in_process_run].cpu_seconds / r[other].cpu_seconds, goals);
    };
    const auto tally_times = [](const std::vector<result>& r) {
      fmt::print("  {:<11} {:>7.3f} s ({:>7.3f} s CPU), in-process {:.3f} s ({:.3f} s CPU)\n",
                 "tally", r[supervised].seconds, r[supervised].cpu_seconds,
                 r[in_process_run].seconds, r[in_process_run].cpu_seconds);
    };

    const auto trivial = scenario("trivial", "--test-threads=1");
    fmt::print("10,000 trivial cases, tally on 1 worker\n");
    tally_times(trivial);
    const double wall = trivial[supervised].seconds / trivial[gtest].seconds;
    const double cpu = trivial[supervised].cpu_seconds / trivial[gtest].cpu_seconds;
    against(trivial, gtest, "GoogleTest",
            fmt::format("goals: wall {}, CPU {}", verdict(wall, 0.70), verdict(cpu, 1.00)));
    against(trivial, doctest, "doctest",
            "goal: wall " + verdict(trivial[supervised].seconds / trivial[doctest].seconds, 0.70));
    against(trivial, catch2, "Catch2 2.x", "");

    const auto sleeping = scenario("sleeping", "--test-threads=2");
    fmt::print("\n1,000 cases sleeping 1 ms, tally on 2 workers, the peers one case after another\n");
    tally_times(sleeping);
    // One after another, 1,000 sleeps of 1 ms take at least 1 s; split over two workers they take
    // at least 0.5 s. A goal of 0.55 therefore leaves little room for overhead.
    against(sleeping, gtest, "GoogleTest",
            "goal: wall " + verdict(sleeping[supervised].seconds / sleeping[gtest].seconds, 0.55));
    against(sleeping, doctest, "doctest", "");
    against(sleeping, catch2, "Catch2 2.x", "");
    fmt::print("\n");

    program crashing = tally("tally_bench_crashing", {"--test-threads=1"}, false);
    crashing.env.push_back("TALLY_BENCH_CRASH=1");
    // run_once throws on a status other than the expected one, so the run with crashes has to
    // declare 101 in place of 0.
    crashing.status = 101;
    const auto crashes =
        compare({crashing, tally("tally_bench_crashing", {"--test-threads=1"}, false)}, runs);
    // Every tenth of 100 cases makes 10 crashes, hence the division by 10; the factor 1000 turns
    // seconds into milliseconds. For example, 0.030 s with crashes and 0.022 s without gives 0.8
    // ms per crash.
    const double crash_ms = (crashes[0].seconds - crashes[1].seconds) * 1000.0 / 10.0;
    const double crash_cpu_ms = (crashes[0].cpu_seconds - crashes[1].cpu_seconds) * 1000.0 / 10.0;
    fmt::print("100 cases, 1 worker: {:.4f} s ({:.4f} s CPU) with every tenth crashing, {:.4f} s "
               "({:.4f} s CPU) without: {:.2f} ms per crash ({:.2f} ms CPU), goal wall <= 1 ms: {}\n\n",
               crashes[0].seconds, crashes[0].cpu_seconds, crashes[1].seconds,
               crashes[1].cpu_seconds, crash_ms, crash_cpu_ms, crash_ms <= 1.0 ? "met" : "MISSED");

    const double peak_ratio =
        static_cast<double>(trivial[supervised].peak_kib) / static_cast<double>(trivial[gtest].peak_kib);
    fmt::print("peak memory, 10,000 trivial cases (largest process of the run): tally {:.1f} MiB "
               "({:.1f} MiB in-process), GoogleTest {:.1f} MiB (ratio {:.2f}, goal <= 1.00: {})\n",
               mib(trivial[supervised].peak_kib), mib(trivial[in_process_run].peak_kib),
               mib(trivial[gtest].peak_kib), peak_ratio, peak_ratio <= 1.0 ? "met" : "MISSED");
    fmt::print("  doctest {:.1f} MiB, Catch2 2.x {:.1f} MiB\n", mib(trivial[doctest].peak_kib),
               mib(trivial[catch2].peak_kib));
    // A missed goal shows in the printed text alone; the exit status is 0 once the runs themselves
    // have succeeded.
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tally_bench_driver: %s\n", error.what());
    return 1;
  }
}
