// A terminal session played by a test: a child of the test leads a session whose controlling
// terminal is a pseudo-terminal and acts as the shell. It starts a program as a job in a process
// group of its own in the foreground, reads everything the job writes, and stops, continues or
// hangs up on it as a shell and its user would, then writes what it saw into the run's
// directory, where the test reads it back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "supervised_run.hpp"

namespace tally_tests {

// The shell's side of a terminal session. Used in the session leader, never in the test
// process itself.
class shell {
 public:
  using clock_type = std::chrono::steady_clock;

  shell(int master, int slave) : master_(master), slave_(slave) {}

  // Starts `program` as the job: a process group of its own, the terminal's foreground, the
  // terminal on descriptors 0, 1 and 2, default signal dispositions, the environment of
  // program_environment(env).
  void start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env);

  [[nodiscard]] pid_t job() const { return job_; }
  [[nodiscard]] int slave() const { return slave_; }
  [[nodiscard]] const std::string& transcript() const { return transcript_; }
  [[nodiscard]] std::optional<int> status() const { return status_; }
  // The signal of the job's last stop, until it is continued.
  [[nodiscard]] std::optional<int> stopped_by() const { return stopped_by_; }

  // Reads what the job writes and follows its state until `done` holds (checked every few
  // milliseconds), the job ends, or `limit` passes. Whether `done` held.
  bool pump_until(const std::function<bool()>& done, clock_type::duration limit);
  void pump_for(clock_type::duration time);

  // Takes the terminal back, as a shell does when its job stops.
  void take_terminal();
  // `fg`: gives the job the terminal and continues it.
  void resume_in_foreground();
  // A key typed on the terminal (0x1a: Ctrl-Z).
  void type(char c);
  // The terminal goes away: its master side is closed, and the job gets SIGHUP, as a shell
  // that is hung up on passes it to its jobs.
  void hang_up();

 private:
  void pump_once();

  int master_;
  int slave_;
  pid_t job_ = -1;
  std::string transcript_;
  std::optional<int> stopped_by_;
  std::optional<int> status_;
};

// What the shell saw, read back by the test.
struct session_record {
  std::optional<int> status;  // the job's exit code; nothing when it had to be killed
  std::string terminal;       // everything the job wrote to the terminal
  std::string notes;          // what the scenario noted, a line each
};

using scenario = std::function<void(shell&, std::ostream& notes)>;

// Runs `program` as a job of a terminal session led by a child of the test, which sets the
// terminal up with `set_up`, starts the job, plays `play` on it and then waits (at most 40 s)
// for the job to end; nothing the session started outlives it (wait_and_require_no_survivors:
// the test process must be a subreaper). Files "notes", "terminal" and "status" of `where`
// carry the record.
session_record run_in_terminal(const run_directory& where, const std::string& program,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const scenario& play,
                               const std::function<void(shell&)>& set_up = {});

}  // namespace tally_tests
