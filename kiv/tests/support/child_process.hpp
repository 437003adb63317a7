// Starting kiv (or any program) as a child process for kiv's tests and benchmark: argv,
// environment changes and stdin bytes in; exit code, stdout and stderr out.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kiv::testing {

struct child_spec {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Applied in order to a copy of this process's environment; nullopt removes the name.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string stdin_bytes;        // written, then stdin is closed
  bool discard_output = false;    // stdout and stderr to /dev/null instead of captured
  bool stderr_unread = false;     // stderr is a pipe whose reading end is already closed
};

struct child_result {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the terminating signal, if any
  std::string out;
  std::string err;
};

// A started child. Its pipes are drained by wait(); the destructor waits for a child that
// was never waited for, so no zombie outlives the object.
class child_process {
 public:
  // Starts the child. Throws std::system_error when it cannot be started.
  explicit child_process(const child_spec& spec);
  child_process(child_process&& other) noexcept;
  child_process& operator=(child_process&&) = delete;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  ~child_process();

  // Writes the stdin bytes, drains stdout and stderr together, and reaps the child.
  child_result wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string stdin_bytes_;
};

// Starts the child and waits for it.
child_result run_child(const child_spec& spec);

}  // namespace kiv::testing
