// The rows benchmark's driver: runs 10,000 rows of one TALLY_CASES table and the 10,000 plain
// trivial cases they mirror side by side, supervised and in-process, and times their start-up
// (a listing, and a run of an empty selection); prints the medians of whole-process wall
// time and the ratio rows/plain, against the goal for runs. Runs rotate between the two
// programs of a scenario, so machine noise falls on both alike.
//   tally_bench_rows_driver BIN_DIR [RUNS]
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "measured_run.hpp"

namespace {

using tally_bench::program;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median times of `plain` and `rows` over `runs` rounds, each round in the other order
// from the last.
std::pair<double, double> compare(const program& plain, const program& rows, int runs) {
  tally_bench::run_once(plain);  // warm the page cache before measuring
  tally_bench::run_once(rows);
  std::vector<double> plain_times;
  std::vector<double> rows_times;
  for (int round = 0; round < runs; ++round) {
    if (round % 2 == 0) {
      plain_times.push_back(tally_bench::run_once(plain).seconds);
      rows_times.push_back(tally_bench::run_once(rows).seconds);
    } else {
      rows_times.push_back(tally_bench::run_once(rows).seconds);
      plain_times.push_back(tally_bench::run_once(plain).seconds);
    }
  }
  return {median(plain_times), median(rows_times)};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::fputs("usage: tally_bench_rows_driver BIN_DIR [RUNS]\n", stderr);
      return 2;
    }
    const std::string bin = argv[1];
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 7;
    const auto both = [&](std::vector<std::string> args, bool in_process) {
      std::vector<std::string> env;
      if (in_process) {
        env.emplace_back("TALLY_UNSTABLE=1");
        args.insert(args.begin(), {"-Z", "unstable-options", "--force-run-in-process"});
      }
      std::vector<std::string> plain{bin + "/tally_bench_trivial"};
      std::vector<std::string> rows{bin + "/tally_bench_rows"};
      plain.insert(plain.end(), args.begin(), args.end());
      rows.insert(rows.end(), args.begin(), args.end());
      return std::pair(program{plain, env, 0}, program{rows, env, 0});
    };

    fmt::print("{} runs per program, medians of whole-process wall time\n\n", runs);
    fmt::print("{:<44} {:>10} {:>10} {:>7} {:>14}\n", "scenario", "plain (s)", "rows (s)",
               "ratio", "goal");
    struct scenario {
      std::string title;
      std::vector<std::string> args;
      bool in_process;
      bool has_goal;
    };
    const std::vector<scenario> scenarios{
        {"10,000 cases, 1 worker, supervised", {"--test-threads=1"}, false, true},
        {"10,000 cases, 2 workers, supervised", {"--test-threads=2"}, false, true},
        {"10,000 cases, 1 thread, in-process", {"--test-threads=1"}, true, true},
        {"start-up: --list", {"--list"}, false, false},
        {"start-up: an empty selection", {"--exact", "no_such_case"}, false, false},
    };
    for (const scenario& s : scenarios) {
      const auto [plain, rows] = both(s.args, s.in_process);
      const auto [plain_s, rows_s] = compare(plain, rows, runs);
      const double ratio = rows_s / plain_s;
      const std::string goal =
          s.has_goal ? fmt::format("<= 1.10: {}", ratio <= 1.10 ? "met" : "MISSED") : "";
      fmt::print("{:<44} {:>10.4f} {:>10.4f} {:>7.2f} {:>14}\n", s.title, plain_s, rows_s, ratio,
                 goal);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tally_bench_rows_driver: %s\n", error.what());
    return 1;
  }
}
