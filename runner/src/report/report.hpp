// The report interface: the events of a run and of a listing, in the order they fire, and the
// running totals every report form reads. One implementation per form (pretty, terse, json,
// junit) lives in its own unit; `make_report` picks one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/completed_case.hpp"
#include "model/run_plan.hpp"
#include "report/console.hpp"
#include "report/format.hpp"
#include "report/output_store.hpp"

namespace tally::detail {

// An ignored case and its reason, if it gave one.
struct ignored_case {
  const CaseDescriptor* descriptor = nullptr;
  std::optional<std::string> reason;
};

// The totals of a run so far, updated by the run after each case's report event.
struct run_state {
  std::size_t total = 0;  // selected cases
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  // Cases and their output for the closing sections: failed (the "note: TEXT" included),
  // failed by time only, and passing cases with output (for --show-output). Kept mostly on
  // disk, so a run that fails loudly does not hold every case's output in memory.
  output_store failures;
  output_store time_failures;
  output_store successes;
  std::vector<ignored_case> ignored_cases;
  std::chrono::nanoseconds elapsed{0};  // of the whole run, set before run_finished
  bool show_output = false;
  std::optional<time_options> time;  // when case times are reported
};

// The totals of a listing.
struct discovery_state {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

class report {
 public:
  virtual ~report() = default;

  virtual void run_started(std::size_t count, std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual void case_started(const CaseDescriptor& descriptor) = 0;
  virtual void case_still_running(const CaseDescriptor& descriptor, std::chrono::seconds after) = 0;
  virtual void case_finished(const completed_case& completed, const run_state& state) = 0;
  virtual void run_finished(const run_state& state) = 0;

  virtual void discovery_started() = 0;
  virtual void case_discovered(const CaseDescriptor& descriptor, bool ignored) = 0;
  virtual void discovery_finished(const discovery_state& state) = 0;
};

// Settings every form may need.
struct report_settings {
  std::size_t max_name_length = 0;  // benchmark names are padded to it
  std::string program_name;         // base name of the executable, for junit class names
  bool multithreaded = false;       // more than one worker: lines are written at the end
  bool measuring = false;           // --bench: benchmarks are measured, not run once
  std::optional<time_options> time;
};

std::unique_ptr<report> make_pretty_report(console& out, const report_settings& settings);
std::unique_ptr<report> make_terse_report(console& out, const report_settings& settings);
std::unique_ptr<report> make_json_report(console& out, const report_settings& settings);
std::unique_ptr<report> make_junit_report(console& out, const report_settings& settings);
// The --logfile form: a line per finished case.
std::unique_ptr<report> make_logfile_report(console& out, const report_settings& settings);

// The report for `format`, writing to `out`.
std::unique_ptr<report> make_report(output_format format, console& out,
                                    const report_settings& settings);

// describe(end) held to failure_text_bound (case/failure_texts.hpp): the failure message of
// the junit and json forms and the log file, which must stay a size XML and JSON readers
// take however long the text the case produced (a .should_fail mismatch quotes it again).
std::string failure_message(const case_end& end);

// "1.234s": a case's time as the line reports show it.
std::string case_time_text(std::chrono::nanoseconds elapsed);
// "0.12s": the run's time in the summary line.
std::string run_time_text(std::chrono::nanoseconds elapsed);
// " 1,234 ns/iter (+/- 56)" and, with a byte count, " = 789 MiB/s".
std::string bench_text(const bench_summary& summary);

}  // namespace tally::detail

namespace tally::detail {

// The closing part shared by the pretty and terse forms: the successes section (with
// --show-output), the failures sections, the summary line and, with `explain_single_ignored`,
// the reason of a run whose only case was ignored.
void write_closing(console& out, const run_state& state, bool explain_single_ignored);

// The listing lines shared by the pretty, terse and junit forms.
void write_discovered_line(console& out, const CaseDescriptor& descriptor);
void write_discovery_totals(console& out, const discovery_state& state);

}  // namespace tally::detail
