// Runs the benchmark suites built on tally and on GoogleTest side by side and prints, per
// scenario, the median whole-process wall time of each, their ratio against the goal, and
// the peak memory of the 10,000-case programs. tally runs supervised (the default) and, for
// comparison, in-process (--force-run-in-process). Runs rotate between the programs of a
// scenario (and which goes first), so machine noise falls on all alike.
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
  long peak_kib = 0;  // of the largest process of the run (wait4 reports the maximum)
};

struct program {
  std::vector<std::string> command;
  std::vector<std::string> env;  // added to this process's environment
  int status = 0;                // the exit status a correct run has
};

// Runs the program with its output discarded; throws unless it exits with its status.
measurement run_once(const program& p) {
  std::vector<char*> argv;
  for (const auto& word : p.command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : p.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(fmt::format("cannot start {}", p.command[0]));
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != p.status) {
    throw std::runtime_error(fmt::format("{} ended with wait status {}", p.command[0], status));
  }
  return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct result {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs each program `runs` times, rotating the order every round; medians and peak memory.
std::vector<result> compare(const std::vector<program>& programs, int runs) {
  const std::size_t n = programs.size();
  std::vector<std::vector<double>> times(n);
  std::vector<result> results(n);
  for (const program& p : programs) run_once(p);  // warm the page cache before measuring
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % n;
      const measurement m = run_once(programs[i]);
      times[i].push_back(m.seconds);
      results[i].peak_kib = std::max(results[i].peak_kib, m.peak_kib);
    }
  }
  for (std::size_t i = 0; i < n; ++i) results[i].seconds = median(times[i]);
  return results;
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
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 7;
    const std::vector<std::string> unstable{"TALLY_UNSTABLE=1"};
    const std::vector<std::string> in_process{"-Z", "unstable-options", "--force-run-in-process"};
    const auto tally = [&](const std::string& name, std::vector<std::string> args, bool inproc) {
      program p{{bin + "/" + name}, inproc ? unstable : std::vector<std::string>{}, 0};
      if (inproc) p.command.insert(p.command.end(), in_process.begin(), in_process.end());
      p.command.insert(p.command.end(), args.begin(), args.end());
      return p;
    };

    fmt::print("{} runs per program, medians of whole-process wall time; tally supervised "
               "(in-process in brackets)\n\n", runs);
    fmt::print("{:<40} {:>18} {:>11} {:>14} {:>8}\n", "scenario", "tally (s)", "GoogleTest",
               "ratio", "goal");
    const auto trivial =
        compare({tally("tally_bench_trivial", {"--test-threads=1"}, false),
                 tally("tally_bench_trivial", {"--test-threads=1"}, true),
                 program{{bin + "/gtest_bench_trivial"}, {}, 0}},
                runs);
    fmt::print("{:<40} {:>7.3f} ({:>7.3f}) {:>11.3f} {:>5.2f} ({:>5.2f}) {:>8}\n",
               "10,000 trivial cases, 1 worker", trivial[0].seconds, trivial[1].seconds,
               trivial[2].seconds, trivial[0].seconds / trivial[2].seconds,
               trivial[1].seconds / trivial[2].seconds, "<= 1.00");
    const auto sleeping =
        compare({tally("tally_bench_sleeping", {"--test-threads=2"}, false),
                 tally("tally_bench_sleeping", {"--test-threads=2"}, true),
                 program{{bin + "/gtest_bench_sleeping"}, {}, 0}},
                runs);
    fmt::print("{:<40} {:>7.3f} ({:>7.3f}) {:>11.3f} {:>5.2f} ({:>5.2f}) {:>8}\n",
               "1,000 cases sleeping 1 ms, 2 workers*", sleeping[0].seconds, sleeping[1].seconds,
               sleeping[2].seconds, sleeping[0].seconds / sleeping[2].seconds,
               sleeping[1].seconds / sleeping[2].seconds, "<= 0.55");
    fmt::print("  * GoogleTest runs its cases one after another\n\n");

    program crashing = tally("tally_bench_crashing", {"--test-threads=1"}, false);
    crashing.env.push_back("TALLY_BENCH_CRASH=1");
    crashing.status = 101;
    const auto crashes =
        compare({crashing, tally("tally_bench_crashing", {"--test-threads=1"}, false)}, runs);
    fmt::print("100 cases, 1 worker: {:.4f} s with every tenth crashing, {:.4f} s without: "
               "{:.2f} ms per crash (goal <= 5 ms)\n\n",
               crashes[0].seconds, crashes[1].seconds,
               (crashes[0].seconds - crashes[1].seconds) * 1000.0 / 10.0);

    fmt::print("peak memory, 10,000 trivial cases (largest process of the run): tally {:.1f} MiB "
               "({:.1f} MiB in-process), GoogleTest {:.1f} MiB (ratio {:.2f})\n",
               mib(trivial[0].peak_kib), mib(trivial[1].peak_kib), mib(trivial[2].peak_kib),
               static_cast<double>(trivial[0].peak_kib) / static_cast<double>(trivial[2].peak_kib));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tally_bench_driver: %s\n", error.what());
    return 1;
  }
}
