// Pieces shared by the report forms: time and benchmark texts, the closing sections and the
// summary line of the human-readable forms, the listing lines, and the form factory.
#include "report/report.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "case/failure_texts.hpp"
#include "report/utf8.hpp"

namespace tally::detail {
namespace {

// Formats durations and benchmark figures as strings for the report forms to place in their own
// lines, and writes closing and listing text straight to the console it is given. Nothing here
// keeps state between calls: write_closing takes its totals from run_state and passes one
// output_store at a time to write_section, which walks it by index. make_report turns an output
// format into the report object that receives the events.
double seconds(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// "1234567" -> "1,234,567".
std::string grouped(std::uint64_t value) {
  std::string digits = fmt::format("{}", value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 that is at i = 1
    // (six left) and i = 4 (three left). The test on i keeps 123456 from starting with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// One closing section: each entry's output under its name, in the order the cases finished,
// then the sorted names. Outputs are read back and written one at a time, so the section
// costs the memory of its largest output, not of all of them.
void write_section(console& out, std::string_view title, const output_store& entries) {
  out.plain(fmt::format("\n{}:\n", title));
  bool any_output = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A case without output gets no block here but still appears in the list of names below.
    if (entries.text_size(i) == 0) continue;
    if (!any_output) out.plain("\n");
    any_output = true;
    out.plain(fmt::format("---- {} stdout ----\n", entries.descriptor(i).name));
    out.plain(utf8_lossy(entries.text(i)));
    out.plain("\n");
  }
  out.plain(fmt::format("\n{}:\n", title));
  // The views point at names held by the descriptors, which outlive the store, so sorting copies
  // no text.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) names.push_back(entries.descriptor(i).name);
  std::sort(names.begin(), names.end());
  for (const auto name : names) out.plain(fmt::format("    {}\n", name));
}

}  // namespace

std::string failure_message(const case_end& end) {
  return cut_to_bound(describe(end), failure_text_bound);
}

std::string case_time_text(std::chrono::nanoseconds elapsed) {
  return fmt::format("{:.3f}s", seconds(elapsed));
}

std::string run_time_text(std::chrono::nanoseconds elapsed) {
  return fmt::format("{:.2f}s", seconds(elapsed));
}

std::string bench_text(const bench_summary& summary) {
  // Both figures are rounded to whole nanoseconds, halves away from zero, so a median of 1234.5
  // shows as "1,235". The median is right-aligned in 14 columns; a longer one widens the line and
  // is not cut.
  std::string text =
      fmt::format("{:>14} ns/iter (+/- {})",
                  grouped(static_cast<std::uint64_t>(std::llround(summary.median_ns))),
                  grouped(static_cast<std::uint64_t>(std::llround(summary.deviation_ns))));
  if (summary.mib_per_second != 0) text += fmt::format(" = {} MiB/s", summary.mib_per_second);
  return text;
}

void write_closing(console& out, const run_state& state, bool explain_single_ignored) {
  if (state.show_output) write_section(out, "successes", state.successes);
  // Only the failed count decides the result, and the time failures are printed inside the same
  // branch, so a case that failed by time must be counted in failed too or its section is skipped.
  const bool success = state.failed == 0;
  if (!success) {
    if (!state.failures.empty()) write_section(out, "failures", state.failures);
    if (!state.time_failures.empty()) {
      write_section(out, "failures (time limit exceeded)", state.time_failures);
    }
  }
  out.plain("\ntest result: ");
  if (success) {
    out.coloured("ok", colour::green);
  } else {
    out.coloured("FAILED", colour::red);
  }
  out.plain(fmt::format(". {} passed; {} failed; {} ignored; {} measured; {} filtered out",
                        state.passed, state.failed, state.ignored, state.measured,
                        state.filtered_out));
  out.plain(fmt::format("; finished in {}\n\n", run_time_text(state.elapsed)));
  // front() needs a non-empty list, so that is checked before the reason is looked at.
  if (explain_single_ignored && state.total == 1 && state.ignored == 1 &&
      !state.ignored_cases.empty() && state.ignored_cases.front().reason) {
    const ignored_case& only = state.ignored_cases.front();
    out.plain(fmt::format("test: {}, ignore_message: {}\n\n", only.descriptor->name, *only.reason));
  }
}

void write_discovered_line(console& out, const CaseDescriptor& descriptor) {
  out.plain(fmt::format("{}: {}\n", descriptor.name, descriptor.is_bench() ? "benchmark" : "test"));
}

void write_discovery_totals(console& out, const discovery_state& state) {
  const auto counted = [](std::size_t n, std::string_view noun) {
    return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
  };
  // The blank line sets the totals apart from the listed cases; an empty listing prints just "0
  // tests, 0 benchmarks".
  if (state.tests != 0 || state.benchmarks != 0) out.plain("\n");
  out.plain(fmt::format("{}, {}\n", counted(state.tests, "test"),
                        counted(state.benchmarks, "benchmark")));
}

std::unique_ptr<report> make_report(output_format format, console& out,
                                    const report_settings& settings) {
  switch (format) {
    case output_format::pretty: return make_pretty_report(out, settings);
    case output_format::terse: return make_terse_report(out, settings);
    case output_format::json: return make_json_report(out, settings);
    case output_format::junit: return make_junit_report(out, settings);
  }
  // Reached only if format holds a value outside the cases above; without this return the function
  // would then run off its end, which is undefined behaviour.
  return make_pretty_report(out, settings);
}

}  // namespace tally::detail
