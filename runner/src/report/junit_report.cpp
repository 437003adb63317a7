// The junit form: one JUnit XML document in the shape CI servers read. Each <testcase> is
// written to a temporary file as its case finishes; when the run ends, the <testsuite> line
// (whose attributes need the totals), that body and the closing lines are written out, so
// the document never sits whole in memory. How our concepts map onto it:
//   the run                -> <testsuites> holding one <testsuite name="test">
//   a case                 -> <testcase>, classname the part of the name before the last
//                             "::" (or the program's name), with file and line of the case
//   a failed case          -> <failure> with the failure text as message
//   a case failed by time  -> <failure type="time">
//   an ignored case        -> <skipped/>, with the reason as message when there is one
//   captured output        -> the case's <system-out>; a benchmark's figures go there too
// Times are seconds with three decimals, formatted without the locale; the timestamp is the
// run's start in UTC, in the form the common JUnit schema expects (no zone suffix).
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "report/report.hpp"
#include "report/spill_file.hpp"
#include "report/xml_writer.hpp"

namespace tally::detail {
namespace {

std::string utc_timestamp(std::chrono::system_clock::time_point at) {
  namespace chrono = std::chrono;
  const auto day = chrono::floor<chrono::days>(at);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{chrono::floor<chrono::seconds>(at - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::string xml_seconds(std::chrono::nanoseconds elapsed) {
  return fmt::format("{:.3f}", std::chrono::duration<double>(elapsed).count());
}

class junit_report final : public report {
 public:
  junit_report(console& out, const report_settings& settings)
      : out_(out), settings_(settings), listing_(make_pretty_report(out, settings)) {}

  void run_started(std::size_t, std::optional<std::uint64_t>) override {
    started_ = std::chrono::system_clock::now();
  }
  void case_started(const CaseDescriptor&) override {}
  void case_still_running(const CaseDescriptor&, std::chrono::seconds) override {}

  void case_finished(const completed_case& c, const run_state&) override {
    ++tests_;
    failures_ += counts_as_failure(c.result);
    skipped_ += c.result == verdict::ignored;
    const std::string element = testcase(c);
    // Once the file has refused a write, the rest of the body stays in memory, after it.
    if (body_in_memory_.empty() && body_file_.append(element)) return;
    body_in_memory_ += element;
  }

  void run_finished(const run_state& state) override {
    out_.plain(fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
        "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"{}\" "
        "tests=\"{}\" skipped=\"{}\" time=\"{}\" timestamp=\"{}\" hostname=\"{}\">\n",
        failures_, tests_, skipped_, xml_seconds(state.elapsed), utc_timestamp(started_),
        xml_attribute(host_name())));
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::string piece;
    for (std::size_t at = 0; at < body_file_.size(); at += chunk) {
      piece.clear();
      body_file_.read(at, std::min(chunk, body_file_.size() - at), piece);
      out_.plain(piece);
      out_.flush();  // the console holds what it is given: a piece at a time
    }
    out_.plain(body_in_memory_);
    out_.plain("<system-out/>\n<system-err/>\n</testsuite>\n</testsuites>\n");
  }

  // A listing in the junit form is the pretty listing: the document describes a run.
  void discovery_started() override { listing_->discovery_started(); }
  void case_discovered(const CaseDescriptor& descriptor, bool ignored) override {
    listing_->case_discovered(descriptor, ignored);
  }
  void discovery_finished(const discovery_state& state) override {
    listing_->discovery_finished(state);
  }

 private:
  std::string class_name(std::string_view name) const {
    if (const auto scope = name.rfind("::"); scope != std::string_view::npos) {
      return std::string(name.substr(0, scope));
    }
    return settings_.program_name.empty() ? std::string("tally") : settings_.program_name;
  }

  std::string testcase(const completed_case& c) const {
    const CaseDescriptor& d = *c.descriptor;
    std::string_view name = d.name;
    if (const auto scope = name.rfind("::"); scope != std::string_view::npos) {
      name = name.substr(scope + 2);
    }
    std::string xml = fmt::format(
        "<testcase classname=\"{}\" name=\"{}\" time=\"{}\" file=\"{}\" line=\"{}\">",
        xml_attribute(class_name(d.name)), xml_attribute(name),
        xml_seconds(c.result == verdict::ignored ? std::chrono::nanoseconds(0) : c.elapsed),
        xml_attribute(d.span.file), d.span.start_line);
    std::string with_figures;  // a benchmark's output and its figures
    std::string_view out = c.output;
    switch (c.result) {
      case verdict::failed:
        xml += fmt::format("<failure type=\"assert\" message=\"{}\"/>",
                           xml_attribute(failure_message(c.end)));
        break;
      case verdict::too_slow:
        xml += "<failure type=\"time\" message=\"time limit exceeded\"/>";
        break;
      case verdict::ignored:
        if (const auto reason = ignore_reason_of(c)) {
          xml += fmt::format("<skipped message=\"{}\"/>", xml_attribute(*reason));
        } else {
          xml += "<skipped/>";
        }
        break;
      case verdict::measured:
        with_figures = fmt::format("{}bench: {}\n", c.output, bench_text(c.bench));
        out = with_figures;
        break;
      case verdict::ok: break;
    }
    if (!out.empty()) xml += fmt::format("<system-out>{}</system-out>", xml_text(out));
    xml += "</testcase>\n";
    return xml;
  }

  console& out_;
  report_settings settings_;
  std::unique_ptr<report> listing_;
  std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::size_t tests_ = 0;
  std::size_t failures_ = 0;
  std::size_t skipped_ = 0;
  spill_file body_file_;        // the <testcase> elements so far
  std::string body_in_memory_;  // those the file refused, after the file's
};

}  // namespace

std::unique_ptr<report> make_junit_report(console& out, const report_settings& settings) {
  return std::make_unique<junit_report>(out, settings);
}

}  // namespace tally::detail
