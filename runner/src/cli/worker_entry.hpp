// The start of a worker that the supervisor started by re-executing the program: the
// program's `main` ran again up to tally::run_cases, which lands here when the environment
// holds the worker marker.
#pragma once

#include <string_view>

#include "cli/environment.hpp"
#include "cli/options.hpp"
#include "tally/run.hpp"

namespace tally::detail {

// Plans the run from the same command line with the supervisor's seeds, checks that it
// selected the cases the supervisor did, maps the memory they share and runs the worker
// loop. Never returns: the process ends when the worker does. A marker it cannot use, or
// other cases, end the process with status 101 and one line on standard error; the
// supervisor then sees a worker that ended before its first frame.
[[noreturn]] void run_as_worker(std::string_view marker, const options& settings,
                                const environment& env, case_table cases,
                                std::string_view program);

}  // namespace tally::detail
