// The run entry: reads the command line and the environment, then prints the help, lists the
// selected cases, or runs them and reports, and gives the exit status: 0 when every selected
// case passed or was ignored, 101 for a failed case, a refused command line, a bad
// environment value or a report that could not be written, 128 + the signal for a run
// interrupted by one.
#include "tally/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "case/capture.hpp"
#include "cases/registry.hpp"
#include "cases/run_seed.hpp"
#include "cases/select.hpp"
#include "cli/environment.hpp"
#include "cli/options.hpp"
#include "cli/planning.hpp"
#include "cli/run_reporter.hpp"
#include "cli/worker_entry.hpp"
#include "execute/driver.hpp"
#include "execute/in_process.hpp"
#include "execute/supervisor.hpp"
#include "execute/worker_start.hpp"
#include "platform/available_cpus.hpp"
#include "platform/backtrace.hpp"
#include "platform/inherited_signals.hpp"
#include "platform/output_descriptor.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/program_image.hpp"
#include "platform/worker_hygiene.hpp"
#include "report/console.hpp"
#include "report/report.hpp"
#include "report/report_file.hpp"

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

// Where a run's reports go: standard output in the chosen form, and the report files
// (--logfile, XML_OUTPUT_FILE), each written under a temporary name until committed. When
// standard output cannot be written, the run carries on without it (starting no more cases)
// so that the report files still record what it did; screen().lost() then says why.
class run_outputs {
 public:
  // Opens the report files. Throws std::system_error naming a file that cannot be opened.
  run_outputs(const options& settings, const environment& env, const report_settings& form)
      : screen_(stdout, use_colour(settings, env)) {
    screen_.carry_on_when_lost();
    reports_.push_back(make_report(settings.format, screen_, form));
    if (settings.logfile) add_file(*settings.logfile, form, make_logfile_report);
    if (const auto xml_path = env.get("XML_OUTPUT_FILE"); xml_path && !xml_path->empty()) {
      add_file(std::string(*xml_path), form, make_junit_report);
    }
  }

  [[nodiscard]] std::vector<report*> reports() const {
    std::vector<report*> all;
    for (const auto& r : reports_) all.push_back(r.get());
    return all;
  }
  [[nodiscard]] console& screen() noexcept { return screen_; }
  // The report on standard output; the reports of the files.
  [[nodiscard]] report& screen_report() const noexcept { return *reports_.front(); }
  [[nodiscard]] std::vector<report*> file_reports() const {
    std::vector<report*> files;
    for (std::size_t i = 1; i < reports_.size(); ++i) files.push_back(reports_[i].get());
    return files;
  }
  [[nodiscard]] std::vector<console*> file_consoles() {
    std::vector<console*> all;
    for (auto& f : files_) all.push_back(&f->out);
    return all;
  }

  // Writes what the report files hold and puts each in place. Throws std::system_error.
  void commit_files() {
    for (auto& f : files_) {
      f->out.flush();
      f->file.commit();
    }
  }

 private:
  struct file_output {
    explicit file_output(const std::string& path) : file(path), out(file.stream(), false) {}
    report_file file;
    console out;
  };

  template <class Make>
  void add_file(const std::string& path, const report_settings& form, Make make) {
    files_.push_back(std::make_unique<file_output>(path));
    reports_.push_back(make(files_.back()->out, form));
  }

  console screen_;
  std::vector<std::unique_ptr<file_output>> files_;
  std::vector<std::unique_ptr<report>> reports_;
};

// Writes what the screen holds while still answering signals: a reader that does not read
// holds the report, not the process. A first signal, once every case has ended, changes
// only the exit status (the report is whole, and is still written); a second one ends the
// process at once. Returns the signal that interrupted the run, or `interrupted_by`.
int write_report_watching(console& screen, signal_watch& signals, int interrupted_by) {
  while (screen.waiting_descriptor() >= 0) {
    const auto ready = wait_output_or_signal(screen.waiting_descriptor(), signals.fd());
    if (!ready) break;
    if (ready->signal) {
      bool child_changed = false;
      if (const int signal = signals.drain(child_changed); signal != 0 && interrupted_by == 0) {
        interrupted_by = signal;
        signals.restore_interrupt_defaults();
      }
    }
    if (ready->output) screen.write_some();
  }
  return interrupted_by;
}

// Runs the planned cases in the chosen mode, reporting as they go, then closes the reports.
// Returns the interrupting signal, or 0. Throws std::system_error for a report that cannot
// be written, supervision_error for workers that cannot be started.
int run_and_report(const options& settings, planned_run& run, run_outputs& outputs,
                   std::vector<int> program_descriptors, worker_start_plan start) {
  const bool supervised = !settings.force_run_in_process;
  const std::vector<report*> reports = outputs.reports();
  const auto started = std::chrono::steady_clock::now();
  for (report* r : reports) r->run_started(run.state.total, run.seed);
  outputs.screen().flush();
  run_reporter reporter(reports, outputs.screen(), outputs.file_consoles(), run.state,
                        run.plan.notice_after, supervised);
  int interrupted_by = 0;
  // A supervised run answers SIGINT, SIGTERM and SIGHUP until its report is written.
  std::optional<signal_watch> signals;
  if (supervised) {
    signals.emplace();
    const auto strategy =
        make_supervised_strategy(run.plan.capture, run.plan.case_timeout,
                                 std::move(program_descriptors), *signals, std::move(start),
                                 run.plan.start_faults);
    interrupted_by = drive(run.plan, *strategy, reporter);
  } else {
    in_process_strategy strategy(run.plan.capture);
    interrupted_by = drive(run.plan, strategy, reporter);
  }
  run.state.elapsed = run.plan.fixed_elapsed ? std::chrono::nanoseconds(*run.plan.fixed_elapsed)
                                             : std::chrono::steady_clock::now() - started;
  // The report files are closed and put in place first: whatever standard output does later
  // (a terminal that hung up, a reader that stopped reading and a second signal), they are
  // whole. A file that cannot be put in place is reported once the screen's report is out.
  std::exception_ptr file_failure;
  try {
    for (report* r : outputs.file_reports()) r->run_finished(run.state);
    outputs.commit_files();
  } catch (const std::system_error&) {
    file_failure = std::current_exception();
  }
  // The closing sections may quote every failed case's output: written as they are made.
  console& screen = outputs.screen();
  constexpr std::size_t most_held = std::size_t{1} << 20;
  if (signals) {
    screen.drain_when_over(most_held, [&] {
      interrupted_by = write_report_watching(screen, *signals, interrupted_by);
    });
  } else {
    screen.drain_when_over(most_held, [&] { screen.flush(); });
  }
  outputs.screen_report().run_finished(run.state);
  if (signals) interrupted_by = write_report_watching(screen, *signals, interrupted_by);
  screen.flush();
  if (file_failure) std::rethrow_exception(file_failure);
  return interrupted_by;
}

// How the run's workers start: forked while the program runs one thread, else by
// re-executing the program (TALLY_WORKER_START may choose either). Decided before the
// runner opens anything.
expected<worker_start_plan, std::string> plan_worker_start(const environment& env,
                                                           std::span<const std::string_view> args,
                                                           const planned_run& planned) {
  const auto choice = read_start_choice(env);
  if (!choice) return unexpected(choice.error());
  worker_start_plan start;
  start.method = choice->value_or(automatic_start(running_threads()));
  if (start.method == worker_start_method::reexecute) {
    start.arguments.assign(args.begin(), args.end());
    start.shuffle_seed = planned.seed;
    start.case_seed = planned.case_seed;
  }
  return start;
}

int run_selected(const options& settings, const environment& env, case_table cases,
                 std::span<const std::string_view> args) {
  const std::string_view program = args.empty() ? std::string_view() : args.front();
  auto planned = plan_run(settings, env, cases, program);
  if (!planned) return refuse(planned.error());
  auto start = plan_worker_start(env, args, *planned);
  if (!start) return refuse(start.error());
  // Before any worker is forked: every worker holds the same seed.
  set_run_seed(planned->case_seed);
  if (settings.force_run_in_process) {
    if (const auto refusal = in_process_refusal(planned->plan)) return refuse(*refusal);
  }

  // Tells a build farm, until the run ends normally, that the run died half-way.
  std::optional<premature_exit_marker> premature;
  try {
    premature.emplace(std::string(env.get("TEST_PREMATURE_EXIT_FILE").value_or("")));
  } catch (const std::system_error& error) {
    return refuse(error.what());
  }

  int interrupted_by = 0;
  try {
    // Taken before any report file is opened: what workers may keep.
    std::vector<int> program_descriptors = detail::program_descriptors();
    run_outputs outputs(settings, env, planned->form);
    interrupted_by = run_and_report(settings, *planned, outputs, std::move(program_descriptors),
                                    std::move(*start));
    if (const auto lost = outputs.screen().lost()) {
      const int status = report_write_failed(*lost);
      return interrupted_by != 0 ? 128 + interrupted_by : status;
    }
  } catch (const supervision_error& error) {
    std::fflush(stdout);  // what was reported so far stays before the reason it stopped
    return refuse(fmt::format("cannot run the cases in worker processes: {}", error.what()));
  } catch (const std::system_error& error) {
    return report_write_failed(error);
  }
  // An interrupted run reports what it did, but it did not finish: the marker stays.
  if (interrupted_by != 0) return 128 + interrupted_by;
  premature->run_completed();
  return planned->state.failed == 0 ? 0 : failure_status;
}

int run(int argc, char** argv, case_table cases) {
  secure_standard_descriptors();  // before any report file can take number 1 or 2
  record_inherited_signals();     // before the runner changes any disposition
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
  // Without the supervised engine the cases run in-process, refused as they are there.
  if (!supervised_engine_available()) settings.force_run_in_process = true;
  if (const auto only = env.get("TESTBRIDGE_TEST_ONLY"); only && !only->empty()) {
    settings.filters.emplace_back(*only);
  }
  if (const auto marker = env.get(worker_marker)) {
    run_as_worker(*marker, settings, env, cases, args.empty() ? std::string_view() : args.front());
  }
  if (settings.list) return list_cases(settings, cases);
  return run_selected(settings, env, cases, args);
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
    const auto table = detail::with_rows(cases);
    if (!table) return detail::refuse(table.error());
    return detail::run(argc, argv, *table);
  });
}

void test_main(int argc, char** argv) { end_unless_passed(run_cases(argc, argv)); }

void test_main(int argc, char** argv, case_table cases) {
  end_unless_passed(run_cases(argc, argv, cases));
}

}  // namespace tally
