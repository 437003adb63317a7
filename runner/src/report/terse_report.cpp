// The terse form: one mark per case ("." passed, "i" ignored), a progress count after every
// 87 marks, and a line of its own for each failed case so that it is seen at once.
#include <fmt/format.h>

#include "report/report.hpp"

namespace tally::detail {
namespace {

// Turns the events of a run into compact console output. Passed and ignored cases go through
// mark(), while failed and too slow ones go through write_failed(), and both advance the count
// that write_progress() prints against the total. That total comes from run_started(), which
// therefore has to precede the first finished case. Measured benchmarks print a line of their own
// and touch neither the count nor the column.
constexpr std::size_t marks_per_line = 87;

class terse_report final : public report {
 public:
  terse_report(console& out, const report_settings& settings) : out_(out), settings_(settings) {}

  void run_started(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    total_ = count;
    out_.plain(fmt::format("\nrunning {} {}{}\n", count, count == 1 ? "test" : "tests",
                           shuffle_seed ? fmt::format(" (shuffle seed: {})", *shuffle_seed)
                                        : std::string()));
  }

  void case_started(const CaseDescriptor& descriptor) override {
    // Without concurrent cases the name goes out before the benchmark runs, and case_finished()
    // completes the same line. In a multithreaded run it waits until then, so other output cannot
    // split the line.
    if (!settings_.multithreaded && settings_.measuring && descriptor.is_bench()) {
      write_name(descriptor);
    }
  }

  void case_still_running(const CaseDescriptor& descriptor, std::chrono::seconds after) override {
    out_.plain(fmt::format("test {} has been running for over {} seconds\n", descriptor.name,
                           after.count()));
  }

  void case_finished(const completed_case& completed, const run_state& /*state*/) override {
    switch (completed.result) {
      case verdict::ok: mark(".", colour::green); break;
      case verdict::ignored: mark("i", colour::yellow); break;
      case verdict::failed:
      case verdict::too_slow: write_failed(completed.descriptor->name); break;
      case verdict::measured:
        if (settings_.multithreaded) write_name(*completed.descriptor);
        out_.coloured("bench", colour::cyan);
        out_.plain(fmt::format(": {}\n", bench_text(completed.bench)));
        break;
    }
  }

  void run_finished(const run_state& state) override { write_closing(out_, state, false); }

  void discovery_started() override {}
  void case_discovered(const CaseDescriptor& descriptor, bool /*ignored*/) override {
    write_discovered_line(out_, descriptor);
  }
  void discovery_finished(const discovery_state& /*state*/) override {}

 private:
  void mark(std::string_view text, colour c) {
    out_.coloured(text, c);
    ++reported_;
    ++column_;
    // write_progress() resets the column, so it stays between 0 and 86 here and the 87th mark ends
    // the line.
    if (column_ % (marks_per_line + 1) == marks_per_line) write_progress();
  }

  void write_failed(std::string_view name) {
    // Finish a line of marks first, so the failed case's line stands on its own.
    if (column_ % (marks_per_line + 1) != 0) write_progress();
    // Counted after the progress above: three marks of ten, then a failure, print "3/10", and the
    // next count includes the failure.
    ++reported_;
    out_.plain(fmt::format("{} --- ", name));
    out_.coloured("FAILED", colour::red);
    out_.plain("\n");
  }

  void write_progress() {
    out_.plain(fmt::format(" {}/{}\n", reported_, total_));
    column_ = 0;
  }

  void write_name(const CaseDescriptor& descriptor) {
    // The inner braces take the width from max_name_length; a longer name is not cut.
    out_.plain(fmt::format("test {:<{}} ... ", descriptor.name, settings_.max_name_length));
  }

  // Held by reference, so the console must outlive the report.
  console& out_;
  report_settings settings_;
  std::size_t total_ = 0;
  std::size_t reported_ = 0;
  std::size_t column_ = 0;
};

}  // namespace

std::unique_ptr<report> make_terse_report(console& out, const report_settings& settings) {
  return std::make_unique<terse_report>(out, settings);
}

}  // namespace tally::detail
