// Planning a run from the command line and the environment: the selected cases in their
// order (filters, shard, shuffle), the worker count, the time limits and test hooks, the
// report's settings and the seeds. The supervisor and a worker started by re-executing the
// program plan the same run from the same inputs; the worker takes the supervisor's seeds.
#include "cli/planning.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "cases/select.hpp"
#include "execute/worker_retry.hpp"
#include "platform/available_cpus.hpp"
#include "platform/platform.hpp"

namespace tally::detail {
namespace {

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

}  // namespace

expected<planned_run, std::string> plan_run(const options& settings, const environment& env,
                                           case_table cases, std::string_view program,
                                           const std::optional<run_seeds>& seeds) {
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
  if (seeds) {
    run.seed = seeds->shuffle;
  } else if (!run.seed && settings.shuffle) {
    run.seed = fresh_seed();
  }
  if (run.seed) shuffle_cases(plan.tests, *run.seed);
  const auto chosen_seed = seeds ? expected<std::uint64_t, std::string>(seeds->cases)
                                : case_seed(env, run.seed);
  if (!chosen_seed) return unexpected(chosen_seed.error());
  run.case_seed = *chosen_seed;

  report_settings& form = run.form;
  form.multithreaded = plan.threads > 1;
  form.time = settings.time;
  form.measuring = settings.run_benchmarks;
  form.program_name = program_name_of(program);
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


}  // namespace tally::detail
