// The program's declared cases as a run sees them: the list that TALLY_CASE and TALLY_BENCH
// build during static initialisation, sorted into a table, and the check of a table that a
// program hands over itself; both with the cases of their tables of rows. Both refuse,
// before anything runs, what would make a run wrong.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.hpp"
#include "tally/case.hpp"

namespace tally::detail {

// Every declared case, sorted by name, each table of rows (TALLY_CASES) replaced by the
// cases of its rows (row_cases.hpp). A name declared twice is refused with one line per such
// name, giving the places where it is declared; a table whose rows cannot be made, with one
// line per table.
expected<std::vector<const CaseDescriptor*>, std::string> registered_table();

// A program's own table, checked (check_table), with each table of rows replaced by the cases
// of its rows, sorted by name; refused as registered_table refuses.
expected<std::vector<const CaseDescriptor*>, std::string> with_rows(case_table table);

// Checks a program's own table: no null entry, strictly ascending byte order of names (so
// each name once), and every declared case listed. The refusal has one line per problem,
// naming the cases; an empty result means the table can be run.
expected<void, std::string> check_table(case_table table);

}  // namespace tally::detail
