// The frame around one case, shared by the in-process pool and the worker processes: runs the
// case's entry with its context installed, catches whatever ends it, writes the failed-check
// report into the case's output, and says how the entry ended. What that means for the
// case's verdict is decided by the engine's end-of-case rules (execute/case_rules.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "case/case_resources.hpp"
#include "case/failure_log.hpp"
#include "case/thread_exit.hpp"
#include "model/case_end.hpp"
#include "tally/bench.hpp"
#include "tally/case.hpp"

namespace tally::detail {

class bounded_output;

// What the frame, and whoever ran the case, learned of it.
struct case_record {
  case_end end;
  std::chrono::nanoseconds elapsed{0};
  bench_summary bench{};
  std::string output;  // filled by whoever captured it, already held to the run's bound
  case_leftovers leftovers;  // the scratch directory and seed the case used
  // The failed-check report the case's output could not take (a full disk under the
  // capture): whoever collects the output adds it there. Empty when it was written.
  std::string lost_report;
};

// What the frame needs of the run.
struct frame_settings {
  // Set by the first failed-check report of the run, so the backtrace hint appears once; the
  // worker processes share one flag in shared memory.
  std::atomic<bool>* hint_given = nullptr;
  // A worker process runs one case at a time: checks on threads the case started are
  // recorded in this log, which lives as long as the process (see set_process_failure_log).
  // Null in-process.
  failure_log* process_log = nullptr;
  // Name the thread after the case, for debuggers and process listings: in-process, where
  // cases share the process. A worker's one thread is spared the system call per case.
  bool name_thread = true;
};

// Writes the failed-check report ("thread 'NAME' (N) panicked at FILE:LINE:COL:" and the
// text) to the calling thread's case output, the way the runner does for every failed check.
// Returns the report when the output did not take all of it, else "".
std::string write_failure_report(const recorded_failure& failure, std::atomic<bool>* hint_given);

// Runs one case on the calling thread with `sink` as its output buffer (null: output goes
// to the process's descriptors; the caller takes the output from it afterwards) and says
// how it ended. A check that failed without its
// failure reaching the frame (swallowed, or on another thread that joined) still fails the
// case, with the first failed check's text and location. A case that ends its thread
// (pthread_exit) is let through: the exception that unwinds the thread reaches the caller,
// which must report the case and rethrow (see `thread_exit_guard` in thread_exit.hpp). A case
// that skips itself ends `skipped`, unless a check failed before. The case's resources are
// the worker's process-wide ones when set (set_process_resources), else the frame's own.
case_record run_case(const CaseDescriptor& descriptor, const frame_settings& settings,
                     bool measure_benchmark, bounded_output* sink, unsigned number);

}  // namespace tally::detail
