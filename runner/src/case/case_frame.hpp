// The frame around one case, shared by the in-process pool and the worker processes: runs the
// case's entry with its context installed, catches whatever ends it, writes the failed-check
// report into the case's output, and turns the outcome into a verdict under the descriptor's
// expectations and the run's time options.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "execute/execute.hpp"
#include "case/failure_log.hpp"

namespace tally::detail {

class bounded_output;

// How a case's entry ended, before the expectations of its descriptor are applied.
struct raw_outcome {
  enum class how : std::uint8_t { returned, returned_failure, raised } kind = how::returned;
  std::string text;  // the failure text, for returned_failure and raised
};

// What the frame needs of the run.
struct frame_settings {
  bool ignore_tests = false;  // --bench without --test
  std::optional<time_options> time;
  std::optional<std::chrono::milliseconds> fixed_elapsed;
  // Set by the first failed-check report of the run, so the backtrace hint appears once; the
  // worker processes share one flag in shared memory.
  std::atomic<bool>* hint_given = nullptr;
  // A worker process runs one case at a time: checks on threads the case started are
  // recorded as the case's (see set_process_failure_log).
  bool one_case_per_process = false;
};

frame_settings frame_settings_of(const run_plan& plan, std::atomic<bool>* hint_given);

// Writes the failed-check report ("thread 'NAME' (N) panicked at FILE:LINE:COL:" and the
// text) to the calling thread's case output, the way the runner does for every failed check.
void write_failure_report(const recorded_failure& failure, std::atomic<bool>* hint_given);

// Runs one selected case on the calling thread and returns its verdict, with `sink` as the
// case's output buffer (null: output goes to the process's descriptors); the caller takes
// the output from it afterwards. A check that failed
// without its failure reaching the frame (swallowed, or on another thread that joined)
// still fails the case, with the first failed check's text and location. Leaves the
// "note: TEXT" of a failed_message verdict to `append_note`, so that a caller who collects
// the output afterwards can place it last.
completed_case run_case(const selected_case& selected, const frame_settings& settings,
                        bool measure_benchmark, bounded_output* sink, unsigned number);

// Applies the descriptor's expected failure to how the entry ended.
void judge(const CaseDescriptor& descriptor, raw_outcome&& outcome, completed_case& done);

// "note: TEXT" after the output of a case that failed with a text of its own.
void append_note(completed_case& done);

bool counts_as_failure(verdict v);

}  // namespace tally::detail
