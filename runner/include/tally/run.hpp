// The run entry: a program's `main` hands its case table to `test_main`, which reads the
// process's command line and environment, selects, runs and reports the cases.
#pragma once

#include "tally/case.hpp"

namespace tally {

// Runs the program's cases as the command line says. Returns when every selected case
// passed (or after --help or --list); otherwise ends the process with status 101.
void test_main(int argc, char** argv, case_table cases);

// The same run, returning the exit status (0 or 101) instead of ending the process.
[[nodiscard]] int run_cases(int argc, char** argv, case_table cases);

}  // namespace tally
