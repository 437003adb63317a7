// The pretty form: one line per case, "test NAME ... RESULT". With one worker the line is
// begun when the case starts, so a slow case shows which one it is; with several, whole lines
// are written as cases end, in the order they end.
#include <fmt/format.h>

#include "report/report.hpp"

namespace tally::detail {
namespace {

class pretty_report final : public report {
 public:
  pretty_report(console& out, const report_settings& settings) : out_(out), settings_(settings) {}

  void run_started(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    out_.plain(fmt::format("\nrunning {} {}{}\n", count, count == 1 ? "test" : "tests",
                           shuffle_seed ? fmt::format(" (shuffle seed: {})", *shuffle_seed)
                                        : std::string()));
  }

  void case_started(const CaseDescriptor& descriptor) override {
    if (!settings_.multithreaded) {
      write_name(descriptor);
      line_open_ = true;
    }
  }

  void case_still_running(const CaseDescriptor& descriptor, std::chrono::seconds after) override {
    // With one worker the case's line is still open; the notice gets a line of its own and
    // the case's line is begun again when its result comes.
    if (line_open_) {
      out_.plain("\n");
      line_open_ = false;
    }
    out_.plain(fmt::format("test {} has been running for over {} seconds\n", descriptor.name,
                           after.count()));
  }

  void case_finished(const completed_case& completed, const run_state& /*state*/) override {
    const CaseDescriptor& descriptor = *completed.descriptor;
    if (!line_open_) write_name(descriptor);
    line_open_ = false;
    switch (completed.result) {
      case verdict::ok: out_.coloured("ok", colour::green); break;
      case verdict::failed: out_.coloured("FAILED", colour::red); break;
      case verdict::too_slow: out_.coloured("FAILED (time limit exceeded)", colour::red); break;
      case verdict::ignored:
        out_.coloured(ignore_reason_of(completed)
                          ? fmt::format("ignored, {}", *ignore_reason_of(completed))
                          : std::string("ignored"),
                      colour::yellow);
        break;
      case verdict::measured:
        out_.coloured("bench", colour::cyan);
        out_.plain(fmt::format(": {}", bench_text(completed.bench)));
        break;
    }
    // Benchmarks report their own figures; ignored cases did not run.
    if (settings_.time && completed.result != verdict::ignored &&
        completed.result != verdict::measured) {
      write_time(descriptor, completed.elapsed);
    }
    out_.plain("\n");
  }

  void run_finished(const run_state& state) override { write_closing(out_, state, true); }

  void discovery_started() override {}
  void case_discovered(const CaseDescriptor& descriptor, bool /*ignored*/) override {
    write_discovered_line(out_, descriptor);
  }
  void discovery_finished(const discovery_state& state) override {
    write_discovery_totals(out_, state);
  }

 private:
  void write_name(const CaseDescriptor& descriptor) {
    // Benchmark names are padded so that their figures line up.
    if (descriptor.is_bench() && descriptor.name.size() < settings_.max_name_length) {
      out_.plain(fmt::format("test {:<{}} ... ", descriptor.name, settings_.max_name_length));
    } else {
      out_.plain(fmt::format("test {} ... ", descriptor.name));
    }
  }

  void write_time(const CaseDescriptor& descriptor, std::chrono::nanoseconds elapsed) {
    const std::string text = fmt::format(" <{}>", case_time_text(elapsed));
    const time_threshold& limits = settings_.time->of(descriptor.kind);
    if (elapsed >= limits.critical) {
      out_.coloured(text, colour::red);
    } else if (elapsed >= limits.warn) {
      out_.coloured(text, colour::yellow);
    } else {
      out_.plain(text);
    }
  }

  console& out_;
  report_settings settings_;
  bool line_open_ = false;  // "test NAME ... " written, result not yet
};

}  // namespace

std::unique_ptr<report> make_pretty_report(console& out, const report_settings& settings) {
  return std::make_unique<pretty_report>(out, settings);
}

}  // namespace tally::detail
