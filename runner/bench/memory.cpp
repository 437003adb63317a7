// Measures the peak memory of runs whose cases print a lot: 2,000 cases printing 1 MiB each,
// with XML_OUTPUT_FILE set, passing and failing, in worker processes and in-process, against
// the same program whose cases print nothing (the floor, measured in the same run). Peak is
// wait4's ru_maxrss: that of the largest process of the run. Goal: at most 64 MiB.
//   tally_bench_memory PROGRAM [SCRATCH_DIR]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace {

constexpr double goal_mib = 64;

struct measurement {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs `command` with `env` added to this process's environment, its standard output and
// error discarded; throws unless it exits with `status`.
measurement run_once(const std::vector<std::string>& command, const std::vector<std::string>& env,
                     int status_wanted) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(fmt::format("cannot start {}", command[0]));
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != status_wanted) {
    throw std::runtime_error(fmt::format("{} ended with wait status {}", command[0], status));
  }
  return {std::chrono::duration<double>(stop - start).count(),
          static_cast<double>(usage.ru_maxrss) / 1024.0};
}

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
      const measurement floor = run_once(command, quiet_env, 0);
      for (const bool failing : {false, true}) {
        std::vector<std::string> loud_env = env;
        if (failing) loud_env.emplace_back("TALLY_BENCH_FAIL=1");
        const measurement m = run_once(command, loud_env, failing ? 101 : 0);
        const bool met = m.peak_mib <= goal_mib;
        all_met = all_met && met;
        fmt::print("{:<34} {:>12.1f} {:>12.1f} {:>10.2f} {:>9.1f} {:>8}\n",
                   fmt::format("1 MiB each, {}, {}", failing ? "failing" : "passing",
                               in_process ? "in-process" : "supervised"),
                   m.peak_mib, floor.peak_mib, m.peak_mib / floor.peak_mib, m.seconds,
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
