// Planning a run: what the command line and the environment ask for, turned into the
// selected cases in starting order, the run's plan, the report's settings and the seeds,
// before anything is opened or started.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/environment.hpp"
#include "cli/options.hpp"
#include "model/run_plan.hpp"
#include "platform/expected.hpp"
#include "report/report.hpp"
#include "tally/run.hpp"

namespace tally::detail {

// A run as the command line and the environment ask for it, before anything is opened.
struct planned_run {
  run_plan plan;
  report_settings form;
  run_state state;
  std::optional<std::uint64_t> seed;
  std::uint64_t case_seed = 0;  // what tally::seed() gives the cases
};

// The seeds a run chose: the shuffle's (none without --shuffle) and tally::seed()'s. A
// worker started by re-executing the program plans with its supervisor's, so that both
// select, order and seed the same cases.
struct run_seeds {
  std::optional<std::uint64_t> shuffle;
  std::uint64_t cases = 0;
};

// Plans the run of `cases` that `settings` and `env` ask for. `seeds`: reuse these rather
// than reading or drawing them. The error is the refusal's text.
expected<planned_run, std::string> plan_run(const options& settings, const environment& env,
                                           case_table cases, std::string_view program,
                                           const std::optional<run_seeds>& seeds = {});

}  // namespace tally::detail
