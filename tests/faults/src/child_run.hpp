// Running a program to its end from the fault table and the benchmark: given argv, a whole
// environment, a working directory and a deadline, it captures stdout and stderr and reports
// how the program ended. A program still running at the deadline is killed with its whole
// process group, so a suite that hangs fails its row instead of hanging ctest.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace faults {

struct child_request {
  std::vector<std::string> argv;     // argv[0] is the program's path
  std::vector<std::string> env;      // "NAME=VALUE" entries, the child's whole environment
  std::string cwd;                   // empty: the caller's
  std::optional<std::string> stdin_bytes;  // nothing: stdin is /dev/null
  std::chrono::milliseconds deadline{std::chrono::minutes(5)};
};

struct child_outcome {
  std::optional<int> exit_code;  // set when the child exited
  std::optional<int> signal;     // set when a signal ended it
  bool timed_out = false;        // the deadline passed and the group was killed
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the child's peak resident memory (its own, not its children's)
};

// Starts the child in a process group of its own and waits for it. Throws std::system_error
// when the child cannot be started; every outcome of a started child is a value.
child_outcome run_child(const child_request& request);

// The caller's own environment without the entries whose names start with any of `prefixes`
// or equal any of `names`, then `extra` appended ("NAME=VALUE").
std::vector<std::string> environment_without(const std::vector<std::string>& prefixes,
                                             const std::vector<std::string>& names,
                                             const std::vector<std::string>& extra);

}  // namespace faults
