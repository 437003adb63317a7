// One measured run of a benchmark program: spawned with its output discarded, its wall time,
// its CPU time and the peak memory wait4 reports for it (its largest process), checked
// against the exit status a correct run has. Shared by the runner's benchmark drivers.
#pragma once

#include <string>
#include <vector>

namespace tally_bench {

struct measurement {
  double seconds = 0;
  // User and system time of the run's processes: the program and every process it waited
  // for (a supervisor's workers included).
  double cpu_seconds = 0;
  long peak_kib = 0;  // of the largest process of the run (wait4 reports the maximum)
};

struct program {
  std::vector<std::string> command;
  std::vector<std::string> env;  // added to this process's environment
  int status = 0;                // the exit status a correct run has
};

// Runs `p` once; throws std::runtime_error unless it exits with its status.
measurement run_once(const program& p);

}  // namespace tally_bench
