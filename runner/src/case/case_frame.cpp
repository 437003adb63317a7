// The per-case frame: the entry call, the catch of whatever ends it, and the failed-check
// report. Used on the pool's threads in-process and on the worker's case thread.
#include "case/case_frame.hpp"

#include <fmt/format.h>

#include "case/capture.hpp"
#include "platform/backtrace.hpp"
#include "platform/platform.hpp"
#include "tally/check.hpp"
#include "tally/print.hpp"
#include "tally/skip.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

std::string span_location(const CaseDescriptor& descriptor) {
  return fmt::format("{}:{}:{}", descriptor.span.file, descriptor.span.start_line,
                     descriptor.span.start_col);
}

// Returns the whole report when the output refused any of it, else "".
std::string write_report(std::string_view thread_name, unsigned number,
                         std::string_view location, std::string_view message,
                         std::string_view backtrace, std::atomic<bool>* hint_given) {
  std::string heading = fmt::format("\nthread '{}' ({}) panicked at {}:\n", thread_name, number, location);
  std::string ending = "\n";
  if (!backtrace.empty()) {
    ending += "stack backtrace:\n";
    ending += backtrace;
  } else if (!backtrace_enabled() && hint_given != nullptr && !hint_given->exchange(true)) {
    ending += "note: run with `TALLY_BACKTRACE=1` environment variable to display a backtrace\n";
  }
  // One write keeps the report whole when cases fail side by side without capture; a message
  // past a megabyte (a check quoting all a tool printed) is written around, not copied again.
  constexpr std::size_t copy_limit = std::size_t{1} << 20;
  if (message.size() <= copy_limit) {
    std::string report = heading + std::string(message) + ending;
    if (write_stderr_whole(report)) return {};
    return report;
  }
  bool whole = write_stderr_whole(heading);
  whole = write_stderr_whole(message) && whole;
  whole = write_stderr_whole(ending) && whole;
  if (whole) return {};
  return heading + std::string(message) + ending;
}

std::string location_of(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

case_end call_entry(const CaseDescriptor& descriptor, const case_context& context,
                    failure_log& failures, bencher* bench, std::atomic<bool>* hint_given,
                    std::string& lost_report) {
  using how = case_end::how;
  try {
    const case_result result =
        descriptor.is_bench()             ? descriptor.bench_entry(*bench)
        : descriptor.row_entry != nullptr ? descriptor.row_entry(descriptor.row)  // one row
                                          : descriptor.entry();
    if (auto first = failures.take_first()) {
      // A failed check whose failure never reached us: it still decides the case.
      lost_report = write_failure_report(*first, hint_given);
      return {how::raised, 0, std::move(first->message)};
    }
    if (!result.ok()) return {how::returned_failure, 0, result.failure_text()};
    // A skip in a fixture's tear-down, which could not unwind: recorded, and reported now.
    if (auto skipped = failures.take_skip()) return {how::skipped, 0, std::move(*skipped)};
    return {};
  } catch (const case_failure& failure) {
    // The report shows the first failed check, which may be an earlier, swallowed one.
    if (auto first = failures.take_first()) {
      lost_report = write_failure_report(*first, hint_given);
      return {how::raised, 0, std::move(first->message)};
    }
    lost_report = write_report(context.name, context.thread_number, location_of(failure.where()),
                               failure.message(), failure.backtrace(), hint_given);
    return {how::raised, 0, failure.message()};
  } catch (const case_skip& skipped) {
    // A skip after a failed check the case swallowed: the failure decides.
    if (auto first = failures.take_first()) {
      lost_report = write_failure_report(*first, hint_given);
      return {how::raised, 0, std::move(first->message)};
    }
    return {how::skipped, 0, skipped.reason()};
  } catch (const std::exception& error) {
    std::string message = fmt::format("uncaught exception: {}", error.what());
    lost_report = write_report(context.name, context.thread_number, span_location(descriptor),
                               message, {}, hint_given);
    return {how::raised, 0, std::move(message)};
  } catch (...) {
    rethrow_thread_exit();
    std::string message = "uncaught exception of a type not derived from std::exception";
    lost_report = write_report(context.name, context.thread_number, span_location(descriptor),
                               message, {}, hint_given);
    return {how::raised, 0, std::move(message)};
  }
}

// Go-on checks that failed fail the case however its entry ended; their reports are already
// in its output, and the ending's text gathers theirs before its own, within the bound of a
// case's failure text (which a lone long text is held to as well).
void fail_for_go_on_checks(case_end& end, go_on_texts go_on) {
  // A check that failed and went on fails the case, even one that went on to skip itself.
  if (!go_on.empty() && (end.returned() || end.kind == case_end::how::skipped)) {
    end = {case_end::how::raised, 0, {}};
  }
  end.text = joined_failure_texts(std::move(go_on), std::move(end.text));
}

}  // namespace

std::string write_failure_report(const recorded_failure& failure, std::atomic<bool>* hint_given) {
  return write_report(failure.thread_name, failure.thread_number, location_of(failure.where),
               failure.message, failure.backtrace, hint_given);
}

case_record run_case(const CaseDescriptor& descriptor, const frame_settings& settings,
                     bool measure_benchmark, bounded_output* sink, unsigned number) {
  failure_log own_failures;
  failure_log& failures = settings.process_log != nullptr ? *settings.process_log : own_failures;
  failures.set_hint_flag(settings.hint_given);
  case_context context{descriptor.name, number, sink, &failures};
  case_resources own_resources;
  case_resources& resources =
      process_resources() != nullptr ? *process_resources() : own_resources;
  resources.begin(descriptor.name);
  if (settings.name_thread) name_current_thread(descriptor.name);
  bencher bench(measure_benchmark ? bencher::mode::measure : bencher::mode::once);
  case_record record;
  const auto start = clock_type::now();
  {
    case_scope scope(context);
    resources_scope resources_in_use(resources);
    record.end =
        call_entry(descriptor, context, failures, &bench, settings.hint_given, record.lost_report);
  }
  fail_for_go_on_checks(record.end, failures.take_go_on());
  record.leftovers = resources.take();
  record.elapsed = clock_type::now() - start;
  if (measure_benchmark) record.bench = bench.summary();
  return record;
}

}  // namespace tally::detail
