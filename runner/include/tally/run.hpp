// The run entry. A program leaves `main` to tally (link tally::main) or calls `test_main`
// from a `main` of its own, with or without a case table; either way the runner reads the
// process's command line and environment, selects, runs and reports the cases.
#pragma once

#include "tally/case.hpp"

namespace tally {

// Runs every case the program declares (TALLY_CASE, TALLY_CASE_F, TALLY_BENCH, and each row
// of a TALLY_CASES table), in order of name, as the command line says. Two cases with one name are refused before anything runs (status 101).
// Returns when every selected case passed (or after --help or --list); otherwise ends the
// process with status 101.
void test_main(int argc, char** argv);

// Runs the cases of the program's own table. The table must be sorted by name, hold each
// case once and no null entry, and list every case the program declares; otherwise the run
// is refused, before anything runs, with a message naming the cases (status 101). A
// TALLY_CASES table is listed once, by its name; its rows' cases take its place.
void test_main(int argc, char** argv, case_table cases);

// The same runs, returning the exit status (0 or 101) instead of ending the process.
[[nodiscard]] int run_cases(int argc, char** argv);
[[nodiscard]] int run_cases(int argc, char** argv, case_table cases);

}  // namespace tally
