// The json form: one compact JSON object per line, for tools that follow a run as it goes.
// Objects are built with nlohmann's ordered_json, so keys keep the order below and every text
// is escaped properly; bytes that are not UTF-8 become U+FFFD rather than breaking the line.
#include <nlohmann/json.hpp>

#include "report/report.hpp"
#include "report/utf8.hpp"

namespace tally::detail {
namespace {

using json = nlohmann::ordered_json;

// The division is done in floating point, so the fraction survives: 1,500,000,000 ns becomes 1.5.
double seconds(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// Each callback builds its own object and passes it to emit, so nothing is carried from one event
// to the next. The console is kept by reference and must outlive the report, while the settings
// are copied.
class json_report final : public report {
 public:
  json_report(console& out, const report_settings& settings) : out_(out), settings_(settings) {}

  void run_started(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    json event{{"type", "suite"}, {"event", "started"}, {"test_count", count}};
    // The key is absent, not null, when the run has no shuffle seed.
    if (shuffle_seed) event["shuffle_seed"] = *shuffle_seed;
    emit(event);
  }

  void case_started(const CaseDescriptor& descriptor) override {
    emit(json{{"type", "test"}, {"event", "started"}, {"name", descriptor.name}});
  }

  // The duration passed in is not written; the line carries only the name.
  void case_still_running(const CaseDescriptor& descriptor, std::chrono::seconds) override {
    emit(json{{"type", "test"}, {"event", "timeout"}, {"name", descriptor.name}});
  }

  void case_finished(const completed_case& completed, const run_state& state) override {
    const CaseDescriptor& descriptor = *completed.descriptor;
    // A measured benchmark gets a line of its own shape and returns here, so it never carries
    // exec_time, stdout or a message.
    if (completed.result == verdict::measured) {
      json event{{"type", "bench"},
                 {"name", descriptor.name},
                 {"median", completed.bench.median_ns},
                 {"deviation", completed.bench.deviation_ns}};
      // A zero throughput leaves the key out, so a reader must not expect it on every bench line.
      if (completed.bench.mib_per_second != 0) {
        event["mib_per_second"] = completed.bench.mib_per_second;
      }
      emit(event);
      return;
    }
    const char* name = "ok";
    switch (completed.result) {
      case verdict::failed:
      case verdict::too_slow: name = "failed"; break;
      case verdict::ignored: name = "ignored"; break;
      // Verdicts not listed above keep the initial "ok".
      default: break;
    }
    json event{{"type", "test"}, {"name", descriptor.name}, {"event", name}};
    if (settings_.time && completed.result != verdict::ignored) {
      event["exec_time"] = seconds(completed.elapsed);
    }
    // Output of a passing case is added only when the run asks for it; any other verdict that gets
    // here adds it whenever there is some.
    const bool show = state.show_output || completed.result != verdict::ok;
    if (show && !completed.output.empty()) event["stdout"] = utf8_lossy(completed.output);
    if (completed.result == verdict::failed && adds_note(completed.end)) {
      event["message"] = failure_message(completed.end);
    }
    // This uses a key apart from "message", so a failed case that the time limit ended can carry
    // both.
    if (completed.result == verdict::too_slow ||
        completed.end.kind == case_end::how::time_limit) {
      event["reason"] = "time limit exceeded";
    }
    // This cannot overwrite the failure message set above: that one needs the verdict failed, this
    // one ignored.
    if (const auto reason = ignore_reason_of(completed);
        completed.result == verdict::ignored && reason) {
      event["message"] = *reason;
    }
    emit(event);
  }

  void run_finished(const run_state& state) override {
    emit(json{{"type", "suite"},
              {"event", state.failed == 0 ? "ok" : "failed"},
              {"passed", state.passed},
              {"failed", state.failed},
              {"ignored", state.ignored},
              {"measured", state.measured},
              {"filtered_out", state.filtered_out},
              {"exec_time", seconds(state.elapsed)}});
  }

  void discovery_started() override { emit(json{{"type", "suite"}, {"event", "discovery"}}); }

  // Every key is present for every case; without an ignore reason, ignore_message is an empty
  // string.
  void case_discovered(const CaseDescriptor& descriptor, bool ignored) override {
    emit(json{{"type", descriptor.is_bench() ? "bench" : "test"},
              {"event", "discovered"},
              {"name", descriptor.name},
              {"ignore", ignored},
              {"ignore_message", descriptor.ignore_reason.value_or("")},
              {"source_path", descriptor.span.file},
              {"start_line", descriptor.span.start_line},
              {"start_col", descriptor.span.start_col},
              {"end_line", descriptor.span.end_line},
              {"end_col", descriptor.span.end_col}});
  }

  // The ignored count is reported beside the total and not added to it: 3 tests and 2 benchmarks
  // give a total of 5, whatever is ignored.
  void discovery_finished(const discovery_state& state) override {
    emit(json{{"type", "suite"},
              {"event", "completed"},
              {"tests", state.tests},
              {"benchmarks", state.benchmarks},
              {"total", state.tests + state.benchmarks},
              {"ignored", state.ignored}});
  }

 private:
  // An indent of -1 puts the object on one line, and newlines inside strings are escaped, so the
  // newline added here is the only raw one and ends the record. The replace handler matters for
  // names and messages, which do not pass through utf8_lossy: the default handler throws on
  // invalid UTF-8.
  void emit(const json& event) {
    out_.plain(event.dump(-1, ' ', false, json::error_handler_t::replace));
    out_.plain("\n");
  }

  console& out_;
  report_settings settings_;
};

}  // namespace

std::unique_ptr<report> make_json_report(console& out, const report_settings& settings) {
  return std::make_unique<json_report>(out, settings);
}

}  // namespace tally::detail
