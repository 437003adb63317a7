// The run entry: reads the command line and the environment, then prints the help, lists the
// selected cases, or runs them and reports, and gives the exit status: 0 when every selected
// case passed or was ignored, 101 for a failed case, a refused command line, a bad
// environment value or a report that could not be written.
#include "tally/run.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
#include "cli/run_reporter.hpp"
#include "execute/driver.hpp"
#include "execute/in_process.hpp"
#include "execute/supervisor.hpp"
#include "execute/worker_start.hpp"
#include "platform/available_cpus.hpp"
#include "platform/backtrace.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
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

// The number of workers: --test-threads, else TALLY_TEST_THREADS, else one per CPU the
// process may use (its affinity mask and cgroup quota, not every CPU of the machine).
expected<std::size_t, std::string> worker_count(const options& settings,
                                                     const environment& env) {
  if (settings.test_threads) return *settings.test_threads;
  if (const auto value = env.get("TALLY_TEST_THREADS")) {
    const auto parsed = parse_unsigned(*value, SIZE_MAX);
    if (!parsed || *parsed == 0) {
      return unexpected(
          fmt::format("TALLY_TEST_THREADS is `{}`, should be a positive integer.", *value));
    }
    return static_cast<std::size_t>(*parsed);
  }
  return available_cpus();
}

// The documented test hooks: fixed case and run times, a shorter running notice, and worker
// starts that fail.
expected<void, std::string> read_test_hooks(const environment& env, run_plan& plan) {
  if (const auto value = env.get("TALLY_FIXED_ELAPSED_MS")) {
    const auto parsed = parse_unsigned(*value);
    if (!parsed) {
      return unexpected(
          fmt::format("TALLY_FIXED_ELAPSED_MS is `{}`, should be a number.", *value));
    }
    plan.fixed_elapsed = std::chrono::milliseconds(*parsed);
  }
  if (const auto value = env.get("TALLY_NOTICE_AFTER_SECS")) {
    const auto parsed = parse_unsigned(*value, 86400);
    if (!parsed || *parsed == 0) {
      return unexpected(fmt::format(
          "TALLY_NOTICE_AFTER_SECS is `{}`, should be a positive integer.", *value));
    }
    plan.notice_after = std::chrono::seconds(*parsed);
  }
  if (const auto value = env.get("TALLY_CASE_TIMEOUT")) {
    const auto parsed = parse_unsigned(*value, 86400U * 365U);
    if (!parsed || *parsed == 0) {
      return unexpected(
          fmt::format("TALLY_CASE_TIMEOUT is `{}`, should be a positive integer.", *value));
    }
    plan.case_timeout = std::chrono::seconds(*parsed);
  }
  if (const auto value = env.get("TALLY_FAIL_WORKER_START")) {
    auto faults = parse_worker_start_faults(*value);
    if (!faults) return unexpected(std::move(faults.error()));
    plan.start_faults = *faults;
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

// A run as the command line and the environment ask for it, before anything is opened.
struct planned_run {
  run_plan plan;
  report_settings form;
  run_state state;
  std::optional<std::uint64_t> seed;
  std::uint64_t case_seed = 0;  // what tally::seed() gives the cases
};

// The run's seed for the cases: TALLY_SEED, else the shuffle seed, else a fresh one.
expected<std::uint64_t, std::string> case_seed(const environment& env,
                                               std::optional<std::uint64_t> shuffle_seed) {
  if (const auto value = env.get("TALLY_SEED")) {
    const auto parsed = parse_unsigned(*value);
    if (!parsed) return unexpected(fmt::format("TALLY_SEED is `{}`, should be a number.", *value));
    return *parsed;
  }
  return shuffle_seed ? *shuffle_seed : fresh_seed();
}

expected<planned_run, std::string> plan_run(const options& settings, const environment& env,
                                                 case_table cases, std::string_view program) {
  selection selected = select_cases(cases, settings);
  const auto shard = read_shard(env);
  if (!shard) return unexpected(shard.error());
  if (*shard) keep_shard(selected, **shard);
  if (const auto status_file = env.get("TEST_SHARD_STATUS_FILE")) {
    // Creating the file tells the build farm that this program understands sharding.
    if (const auto touched = touch_file(*status_file); !touched) {
      return unexpected(fmt::format("TEST_SHARD_STATUS_FILE: {}", touched.error()));
    }
  }
  const auto threads = worker_count(settings, env);
  if (!threads) return unexpected(threads.error());

  planned_run run;
  run_plan& plan = run.plan;
  plan.threads = *threads;
  plan.capture = settings.capture;
  plan.fail_fast = settings.fail_fast;
  plan.time = settings.time;
  plan.ignore_tests = !settings.run_tests;
  if (const auto hooks = read_test_hooks(env, plan); !hooks) return unexpected(hooks.error());
  for (const selected_case& c : selected.cases) {
    (settings.run_benchmarks && c.descriptor->is_bench() ? plan.benchmarks : plan.tests)
        .push_back(c);
  }
  run.seed = settings.shuffle_seed;
  if (!run.seed && settings.shuffle) run.seed = fresh_seed();
  if (run.seed) shuffle_cases(plan.tests, *run.seed);
  const auto chosen_seed = case_seed(env, run.seed);
  if (!chosen_seed) return unexpected(chosen_seed.error());
  run.case_seed = *chosen_seed;

  report_settings& form = run.form;
  form.multithreaded = plan.threads > 1;
  form.time = settings.time;
  form.measuring = settings.run_benchmarks;
  form.program_name = base_name(program);
  for (const selected_case& c : selected.cases) {
    form.max_name_length = std::max(form.max_name_length, c.descriptor->name.size());
  }

  run_state& state = run.state;
  state.total = selected.cases.size();
  state.filtered_out = selected.filtered_out;
  state.show_output = settings.show_output;
  state.time = settings.time;
  return run;
}

// Where a run's reports go: standard output in the chosen form, and the report files
// (--logfile, XML_OUTPUT_FILE), each written under a temporary name until committed.
class run_outputs {
 public:
  // Opens the report files. Throws std::system_error naming a file that cannot be opened.
  run_outputs(const options& settings, const environment& env, const report_settings& form)
      : screen_(stdout, use_colour(settings, env)) {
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
  [[nodiscard]] std::vector<console*> file_consoles() {
    std::vector<console*> all;
    for (auto& f : files_) all.push_back(&f->out);
    return all;
  }

  // Writes what is held and puts every report file in place. Throws std::system_error.
  void commit() {
    screen_.flush();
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
    pollfd fds[] = {{screen.waiting_descriptor(), POLLOUT, 0}, {signals.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      bool child_changed = false;
      if (const int signal = signals.drain(child_changed); signal != 0 && interrupted_by == 0) {
        interrupted_by = signal;
        signals.restore_interrupt_defaults();
      }
    }
    if (fds[0].revents != 0) screen.write_some();
  }
  return interrupted_by;
}

// Runs the planned cases in the chosen mode, reporting as they go, then closes the reports.
// Returns the interrupting signal, or 0. Throws std::system_error for a report that cannot
// be written, supervision_error for workers that cannot be started.
int run_and_report(const options& settings, planned_run& run, run_outputs& outputs,
                   std::vector<int> program_descriptors) {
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
    supervised_strategy strategy(run.plan.capture, run.plan.case_timeout,
                                 std::move(program_descriptors), *signals);
    if (run.plan.start_faults) strategy.fail_worker_starts(*run.plan.start_faults);
    interrupted_by = drive(run.plan, strategy, reporter);
  } else {
    in_process_strategy strategy(run.plan.capture);
    interrupted_by = drive(run.plan, strategy, reporter);
  }
  run.state.elapsed = run.plan.fixed_elapsed ? std::chrono::nanoseconds(*run.plan.fixed_elapsed)
                                             : std::chrono::steady_clock::now() - started;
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
  for (report* r : reports) r->run_finished(run.state);
  if (signals) interrupted_by = write_report_watching(screen, *signals, interrupted_by);
  outputs.commit();
  return interrupted_by;
}

int run_selected(const options& settings, const environment& env, case_table cases,
                 std::string_view program) {
  auto planned = plan_run(settings, env, cases, program);
  if (!planned) return refuse(planned.error());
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
    interrupted_by = run_and_report(settings, *planned, outputs, std::move(program_descriptors));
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
