// The run entry: reads the command line and the environment, then prints the help, lists the
// selected cases, or runs them and reports, and gives the exit status: 0 when every selected
// case passed or was ignored, 101 for a failed case, a refused command line, a bad
// environment value or a report that could not be written.
#include "tally/run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/backtrace.hpp"
#include "case/capture.hpp"
#include "report/console.hpp"
#include "cli/environment.hpp"
#include "execute/execute.hpp"
#include "cli/options.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "cases/registry.hpp"
#include "report/report_file.hpp"
#include "report/report.hpp"
#include "cases/select.hpp"
#include "execute/supervisor.hpp"

namespace tally {
namespace detail {
namespace {

constexpr int failure_status = 101;

// A failed write of the report (or listing) ends the run with this line and status 101.
int report_write_failed(const std::system_error& error) {
  std::fputs(fmt::format("error: io error when listing tests: {}\n", error.what()).c_str(),
             stderr);
  return failure_status;
}

int refuse(std::string_view message) {
  std::fputs(fmt::format("error: {}\n", message).c_str(), stderr);
  return failure_status;
}

bool use_colour(const options& settings, const environment& env) {
  switch (settings.color) {
    case color_choice::always: return true;
    case color_choice::never: return false;
    case color_choice::automatic: break;
  }
  if (const auto no_colour = env.get("NO_COLOR"); no_colour && !no_colour->empty()) return false;
  if (const auto force = env.get("CLICOLOR_FORCE"); force && !force->empty() && *force != "0") {
    return true;
  }
  if (env.get("TERM") == std::optional<std::string_view>("dumb")) return false;
  return settings.capture && stdout_is_terminal();
}

std::expected<std::size_t, std::string> worker_count(const options& settings,
                                                     const environment& env) {
  if (settings.test_threads) return *settings.test_threads;
  if (const auto value = env.get("TALLY_TEST_THREADS")) {
    const auto parsed = parse_unsigned(*value, SIZE_MAX);
    if (!parsed || *parsed == 0) {
      return std::unexpected(
          fmt::format("TALLY_TEST_THREADS is `{}`, should be a positive integer.", *value));
    }
    return static_cast<std::size_t>(*parsed);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

// The documented test hooks: fixed case and run times, and a shorter running notice.
std::expected<void, std::string> read_test_hooks(const environment& env, run_plan& plan) {
  if (const auto value = env.get("TALLY_FIXED_ELAPSED_MS")) {
    const auto parsed = parse_unsigned(*value);
    if (!parsed) {
      return std::unexpected(
          fmt::format("TALLY_FIXED_ELAPSED_MS is `{}`, should be a number.", *value));
    }
    plan.fixed_elapsed = std::chrono::milliseconds(*parsed);
  }
  if (const auto value = env.get("TALLY_NOTICE_AFTER_SECS")) {
    const auto parsed = parse_unsigned(*value, 86400);
    if (!parsed || *parsed == 0) {
      return std::unexpected(fmt::format(
          "TALLY_NOTICE_AFTER_SECS is `{}`, should be a positive integer.", *value));
    }
    plan.notice_after = std::chrono::seconds(*parsed);
  }
  if (const auto value = env.get("TALLY_CASE_TIMEOUT")) {
    const auto parsed = parse_unsigned(*value, 86400U * 365U);
    if (!parsed || *parsed == 0) {
      return std::unexpected(
          fmt::format("TALLY_CASE_TIMEOUT is `{}`, should be a positive integer.", *value));
    }
    plan.case_timeout = std::chrono::seconds(*parsed);
  }
  return {};
}

std::string base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int list_cases(const options& settings, case_table cases) {
  const selection selected = select_cases(cases, settings);
  console out(stdout, false);
  const auto listing = make_report(settings.format, out, report_settings{});
  discovery_state totals;
  try {
    listing->discovery_started();
    for (const selected_case& c : selected.cases) {
      listing->case_discovered(*c.descriptor, c.ignored);
      (c.descriptor->is_bench() ? totals.benchmarks : totals.tests) += 1;
      totals.ignored += c.ignored ? 1 : 0;
    }
    listing->discovery_finished(totals);
    out.flush();
  } catch (const std::system_error& error) {
    return report_write_failed(error);
  }
  return 0;
}

// Fans the run's events out to the report forms and the log file, and keeps the totals.
class run_reporter final : public run_listener {
 public:
  run_reporter(std::vector<report*> reports, std::vector<console*> consoles, std::FILE* log,
               run_state& state, std::chrono::seconds notice_after)
      : reports_(std::move(reports)),
        consoles_(std::move(consoles)),
        log_(log),
        state_(state),
        notice_after_(notice_after) {}

  void case_started(const CaseDescriptor& descriptor) override {
    for (report* r : reports_) r->case_started(descriptor);
  }

  void case_still_running(const CaseDescriptor& descriptor) override {
    for (report* r : reports_) r->case_still_running(descriptor, notice_after_);
  }

  void case_finished(completed_case&& completed) override {
    write_log(completed);
    for (report* r : reports_) r->case_finished(completed, state_);
    const CaseDescriptor* descriptor = completed.descriptor;
    switch (completed.result) {
      case verdict::ok:
        ++state_.passed;
        if (state_.show_output) state_.successes.append(descriptor, std::move(completed.output));
        break;
      case verdict::failed:
      case verdict::failed_message:
        ++state_.failed;
        state_.failures.append(descriptor, std::move(completed.output));
        break;
      case verdict::timed_out:
        ++state_.failed;
        state_.time_failures.append(descriptor, std::move(completed.output));
        break;
      case verdict::ignored:
        ++state_.ignored;
        state_.ignored_cases.push_back(descriptor);
        break;
      case verdict::measured: ++state_.measured; break;
    }
  }

  void events_delivered() override {
    for (console* c : consoles_) c->flush();
  }

 private:
  void write_log(const completed_case& completed) {
    if (log_ == nullptr) return;
    const CaseDescriptor& d = *completed.descriptor;
    std::string line;
    switch (completed.result) {
      case verdict::ok: line = "ok"; break;
      case verdict::failed: line = "failed"; break;
      case verdict::failed_message: line = fmt::format("failed: {}", completed.message); break;
      case verdict::timed_out: line = "failed (time limit exceeded)"; break;
      case verdict::ignored:
        line = d.ignore_reason ? fmt::format("ignored: {}", *d.ignore_reason) : "ignored";
        break;
      case verdict::measured: line = bench_text(completed.bench); break;
    }
    line += fmt::format(" {}", d.name);
    if (state_.time && completed.result != verdict::ignored &&
        completed.result != verdict::measured) {
      line += fmt::format(" <{}>", case_time_text(completed.elapsed));
    }
    line += '\n';
    console(log_, false).plain(line);
  }

  std::vector<report*> reports_;
  std::vector<console*> consoles_;
  std::FILE* log_;
  run_state& state_;
  std::chrono::seconds notice_after_;
};

int run_selected(const options& settings, const environment& env, case_table cases,
                 std::string_view program) {
  selection selected = select_cases(cases, settings);

  const auto shard = read_shard(env);
  if (!shard) return refuse(shard.error());
  if (*shard) keep_shard(selected, **shard);
  if (const auto status_file = env.get("TEST_SHARD_STATUS_FILE")) {
    // Creating the file tells the build farm that this program understands sharding.
    if (const auto touched = touch_file(*status_file); !touched) {
      return refuse(fmt::format("TEST_SHARD_STATUS_FILE: {}", touched.error()));
    }
  }

  const auto threads = worker_count(settings, env);
  if (!threads) return refuse(threads.error());

  run_plan plan;
  plan.threads = *threads;
  plan.capture = settings.capture;
  plan.fail_fast = settings.fail_fast;
  plan.time = settings.time;
  plan.ignore_tests = !settings.run_tests;
  if (const auto hooks = read_test_hooks(env, plan); !hooks) return refuse(hooks.error());

  for (const selected_case& c : selected.cases) {
    (settings.run_benchmarks && c.descriptor->is_bench() ? plan.benchmarks : plan.tests)
        .push_back(c);
  }
  std::optional<std::uint64_t> seed = settings.shuffle_seed;
  if (!seed && settings.shuffle) seed = fresh_seed();
  if (seed) shuffle_cases(plan.tests, *seed);

  report_settings form;
  form.multithreaded = plan.threads > 1;
  form.time = settings.time;
  form.measuring = settings.run_benchmarks;
  form.program_name = base_name(program);
  for (const selected_case& c : selected.cases) {
    form.max_name_length = std::max(form.max_name_length, c.descriptor->name.size());
  }

  int interrupted_by = 0;  // the signal that interrupted a supervised run
  run_state state;
  state.total = selected.cases.size();
  state.filtered_out = selected.filtered_out;
  state.show_output = settings.show_output;
  state.time = settings.time;

  // Tells a build farm, until the run ends normally, that the run died half-way.
  std::optional<premature_exit_marker> premature;
  try {
    premature.emplace(std::string(env.get("TEST_PREMATURE_EXIT_FILE").value_or("")));
  } catch (const std::system_error& error) {
    return refuse(error.what());
  }

  try {
    std::optional<report_file> log;
    if (settings.logfile) log.emplace(*settings.logfile);
    std::optional<report_file> xml_file;
    if (const auto xml_path = env.get("XML_OUTPUT_FILE"); xml_path && !xml_path->empty()) {
      xml_file.emplace(std::string(*xml_path));
    }

    console out(stdout, use_colour(settings, env));
    const auto main_report = make_report(settings.format, out, form);
    std::vector<report*> reports{main_report.get()};
    std::vector<console*> consoles{&out};
    std::optional<console> xml_out;
    std::unique_ptr<report> xml_report;
    if (xml_file) {
      xml_out.emplace(xml_file->stream(), false);
      xml_report = make_junit_report(*xml_out, form);
      reports.push_back(xml_report.get());
      consoles.push_back(&*xml_out);
    }

    const auto started = std::chrono::steady_clock::now();
    for (report* r : reports) r->run_started(state.total, seed);
    out.flush();
    run_reporter reporter(reports, consoles, log ? log->stream() : nullptr, state,
                          plan.notice_after);
    if (settings.force_run_in_process) {
      stream_redirect redirect;
      execute(plan, reporter);
    } else {
      interrupted_by = supervise(plan, reporter);
    }
    state.elapsed = plan.fixed_elapsed ? std::chrono::nanoseconds(*plan.fixed_elapsed)
                                       : std::chrono::steady_clock::now() - started;
    for (report* r : reports) r->run_finished(state);
    for (console* c : consoles) c->flush();
    if (log) log->commit();
    if (xml_file) xml_file->commit();
    // An interrupted run reports what it did, but it did not finish: the marker stays.
    if (interrupted_by == 0) premature->run_completed();
  } catch (const supervision_error& error) {
    std::fflush(stdout);  // what was reported so far stays before the reason it stopped
    return refuse(fmt::format("cannot run the cases in worker processes: {}", error.what()));
  } catch (const std::system_error& error) {
    return report_write_failed(error);
  }
  if (interrupted_by != 0) return 128 + interrupted_by;
  return state.failed == 0 ? 0 : failure_status;
}

int run(int argc, char** argv, case_table cases) {
  secure_standard_descriptors();  // before any report file can take number 1 or 2
  ignore_broken_pipe sigpipe;
  const environment env = environment::from_process();
  backtrace_enabled();  // read TALLY_BACKTRACE now, before any case can change the environment
  thread_number();      // the main thread is thread 1

  std::vector<std::string_view> args;
  args.reserve(static_cast<std::size_t>(std::max(argc, 0)));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);

  auto parsed = parse_options(args, env);
  if (!parsed) return refuse(parsed.error());
  if (const auto* help = std::get_if<help_request>(&*parsed)) {
    std::fputs(help->text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  options& settings = std::get<options>(*parsed);
  if (const auto only = env.get("TESTBRIDGE_TEST_ONLY"); only && !only->empty()) {
    settings.filters.emplace_back(*only);
  }
  if (settings.list) return list_cases(settings, cases);
  return run_selected(settings, env, cases, args.empty() ? std::string_view() : args.front());
}

}  // namespace
}  // namespace detail

namespace {

// Runs `run` with every exception turned into a refusal, so `main` never sees one.
template <class Run>
int guarded(Run&& run) {
  try {
    return run();
  } catch (const std::exception& error) {
    std::fputs(fmt::format("error: {}\n", error.what()).c_str(), stderr);
    return detail::failure_status;
  } catch (...) {
    std::fputs("error: the runner stopped on an unexpected exception\n", stderr);
    return detail::failure_status;
  }
}

void end_unless_passed(int status) {
  std::fflush(stdout);
  if (status != 0) std::exit(status);
}

}  // namespace

int run_cases(int argc, char** argv) {
  return guarded([&] {
    const auto table = detail::registered_table();
    if (!table) return detail::refuse(table.error());
    return detail::run(argc, argv, *table);
  });
}

int run_cases(int argc, char** argv, case_table cases) {
  return guarded([&] {
    // Checked before the command line is read: a broken table makes --list wrong too.
    if (const auto checked = detail::check_table(cases); !checked) {
      return detail::refuse(checked.error());
    }
    return detail::run(argc, argv, cases);
  });
}

void test_main(int argc, char** argv) { end_unless_passed(run_cases(argc, argv)); }

void test_main(int argc, char** argv, case_table cases) {
  end_unless_passed(run_cases(argc, argv, cases));
}

}  // namespace tally
