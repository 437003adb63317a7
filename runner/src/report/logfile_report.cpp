// The log file form (--logfile): one line per finished case, "RESULT NAME", with the case's
// time in angle brackets when times are reported. A listing writes nothing to it.
#include <fmt/format.h>

#include "report/report.hpp"

namespace tally::detail {
namespace {

// Builds each line whole inside case_finished and hands it to the console in one call. The other
// events do nothing, so no state passes from one case to the next and the run totals are not read.
// The console is held by reference and must outlive the report, while the settings are copied.
class logfile_report final : public report {
 public:
  logfile_report(console& out, const report_settings& settings) : out_(out), settings_(settings) {}

  void run_started(std::size_t, std::optional<std::uint64_t>) override {}
  void case_started(const CaseDescriptor&) override {}
  void case_still_running(const CaseDescriptor&, std::chrono::seconds) override {}

  void case_finished(const completed_case& completed, const run_state&) override {
    const CaseDescriptor& d = *completed.descriptor;
    std::string line;
    switch (completed.result) {
      case verdict::ok: line = "ok"; break;
      case verdict::failed:
        // The failure text comes before the name, as "failed: TEXT NAME", and failure_message
        // bounds its length.
        line = adds_note(completed.end) ? fmt::format("failed: {}", failure_message(completed.end))
                                        : std::string("failed");
        break;
      case verdict::too_slow: line = "failed (time limit exceeded)"; break;
      case verdict::ignored:
        if (const auto reason = ignore_reason_of(completed)) {
          line = fmt::format("ignored: {}", *reason);
        } else {
          line = "ignored";
        }
        break;
      case verdict::measured: line = bench_text(completed.bench); break;
    }
    line += fmt::format(" {}", d.name);
    // An ignored case did not run and a measured one carries its own figures, so neither gets a
    // time. A case a::b that passes in 1.5 seconds gives "ok a::b <1.500s>".
    if (settings_.time && completed.result != verdict::ignored &&
        completed.result != verdict::measured) {
      line += fmt::format(" <{}>", case_time_text(completed.elapsed));
    }
    line += '\n';
    out_.plain(line);
  }

  void run_finished(const run_state&) override {}
  void discovery_started() override {}
  void case_discovered(const CaseDescriptor&, bool) override {}
  void discovery_finished(const discovery_state&) override {}

 private:
  console& out_;
  report_settings settings_;
};

}  // namespace

std::unique_ptr<report> make_logfile_report(console& out, const report_settings& settings) {
  return std::make_unique<logfile_report>(out, settings);
}

}  // namespace tally::detail
