// The per-case frame: the entry call, the catch of whatever ends it, the failed-check report,
// and the verdict. Used on the pool's threads in-process and on the worker's case thread.
#include "case/case_frame.hpp"

#include <fmt/format.h>

#include "platform/backtrace.hpp"
#include "case/capture.hpp"
#include "platform/platform.hpp"
#include "tally/check.hpp"
#include "tally/print.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

std::string span_location(const CaseDescriptor& descriptor) {
  return fmt::format("{}:{}:{}", descriptor.span.file, descriptor.span.start_line,
                     descriptor.span.start_col);
}

void write_report(std::string_view thread_name, unsigned number, std::string_view location,
                  std::string_view message, std::string_view backtrace,
                  std::atomic<bool>* hint_given) {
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
    write_stderr(heading + std::string(message) + ending);
  } else {
    write_stderr(heading);
    write_stderr(message);
    write_stderr(ending);
  }
}

std::string location_of(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

raw_outcome call_entry(const CaseDescriptor& descriptor, const case_context& context,
                       failure_log& failures, bencher* bench,
                       std::atomic<bool>* hint_given) {
  try {
    const case_result result =
        descriptor.is_bench() ? descriptor.bench_entry(*bench) : descriptor.entry();
    if (auto first = failures.take_first()) {
      // A failed check whose failure never reached us: it still decides the case.
      write_failure_report(*first, hint_given);
      return {raw_outcome::how::raised, std::move(first->message)};
    }
    if (result.ok()) return {};
    return {raw_outcome::how::returned_failure, result.failure_text()};
  } catch (const case_failure& failure) {
    // The report shows the first failed check, which may be an earlier, swallowed one.
    if (auto first = failures.take_first()) {
      write_failure_report(*first, hint_given);
      return {raw_outcome::how::raised, std::move(first->message)};
    }
    write_report(context.name, context.thread_number, location_of(failure.where()),
                 failure.message(), failure.backtrace(), hint_given);
    return {raw_outcome::how::raised, failure.message()};
  } catch (const std::exception& error) {
    std::string message = fmt::format("uncaught exception: {}", error.what());
    write_report(context.name, context.thread_number, span_location(descriptor), message, {},
                 hint_given);
    return {raw_outcome::how::raised, std::move(message)};
  } catch (...) {
    std::string message = "uncaught exception of a type not derived from std::exception";
    write_report(context.name, context.thread_number, span_location(descriptor), message, {},
                 hint_given);
    return {raw_outcome::how::raised, std::move(message)};
  }
}

}  // namespace

frame_settings frame_settings_of(const run_plan& plan, std::atomic<bool>* hint_given) {
  return {plan.ignore_tests, plan.time, plan.fixed_elapsed, hint_given, false};
}

void write_failure_report(const recorded_failure& failure, std::atomic<bool>* hint_given) {
  write_report(failure.thread_name, failure.thread_number, location_of(failure.where),
               failure.message, failure.backtrace, hint_given);
}

void judge(const CaseDescriptor& descriptor, raw_outcome&& outcome, completed_case& done) {
  const expected_failure& expected = descriptor.should_fail;
  const bool failed = outcome.kind != raw_outcome::how::returned;
  switch (expected.kind) {
    case expected_failure_kind::none:
      if (outcome.kind == raw_outcome::how::raised) {
        done.result = verdict::failed;
        done.message = std::move(outcome.text);
      } else if (outcome.kind == raw_outcome::how::returned_failure) {
        done.result = verdict::failed_message;
        done.message = std::move(outcome.text);
      }
      return;
    case expected_failure_kind::any:
      if (!failed) {
        done.result = verdict::failed_message;
        done.message = "test did not fail as expected";
      }
      return;
    case expected_failure_kind::containing:
      if (!failed) {
        done.result = verdict::failed_message;
        done.message = "test did not fail as expected";
      } else if (outcome.text.find(expected.text) == std::string::npos) {
        done.result = verdict::failed_message;
        done.message = fmt::format(
            "the failure text did not contain the expected text\n failure text: {}\n"
            "expected text: {}",
            debug_quoted(outcome.text), debug_quoted(expected.text));
      }
      return;
  }
}

completed_case run_case(const selected_case& selected, const frame_settings& settings,
                        bool measure_benchmark, bounded_output* sink, unsigned number) {
  const CaseDescriptor& descriptor = *selected.descriptor;
  completed_case done;
  done.descriptor = &descriptor;
  if (selected.ignored || (settings.ignore_tests && !descriptor.is_bench())) {
    done.result = verdict::ignored;
    return done;
  }
  failure_log failures;
  case_context context{descriptor.name, number, sink, &failures};
  name_current_thread(descriptor.name);
  bencher bench(measure_benchmark ? bencher::mode::measure : bencher::mode::once);
  const auto start = clock_type::now();
  raw_outcome outcome;
  {
    case_scope scope(context);
    if (settings.one_case_per_process) set_process_failure_log(&failures);
    outcome = call_entry(descriptor, context, failures, &bench, settings.hint_given);
    if (settings.one_case_per_process) set_process_failure_log(nullptr);
  }
  done.elapsed = settings.fixed_elapsed ? std::chrono::nanoseconds(*settings.fixed_elapsed)
                                        : clock_type::now() - start;
  judge(descriptor, std::move(outcome), done);
  if (done.result == verdict::ok && measure_benchmark) {
    done.result = verdict::measured;
    done.bench = bench.summary();
  }
  if (done.result == verdict::ok && settings.time && settings.time->ensure &&
      done.elapsed >= settings.time->of(descriptor.kind).critical) {
    done.result = verdict::timed_out;
  }
  return done;
}

void append_note(completed_case& done) {
  if (done.result == verdict::failed_message) done.output += fmt::format("note: {}", done.message);
}

bool counts_as_failure(verdict v) {
  return v == verdict::failed || v == verdict::failed_message || v == verdict::timed_out;
}

}  // namespace tally::detail
