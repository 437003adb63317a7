// The program's declared cases as a run sees them: the list that TALLY_CASE and TALLY_BENCH
// build during static initialisation, sorted into a table, and the check of a table that a
// program hands over itself. Both refuse, before anything runs, what would make a run wrong.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.hpp"
#include "tally/case.hpp"

namespace tally::detail {

// Every declared case, sorted by name. A name declared twice is refused with one line per
// such name, giving the places where it is declared.
expected<std::vector<const CaseDescriptor*>, std::string> registered_table();

// Checks a program's own table: no null entry, strictly ascending byte order of names (so
// each name once), and every declared case listed. The refusal has one line per problem,
// naming the cases; an empty result means the table can be run.
expected<void, std::string> check_table(case_table table);

}  // namespace tally::detail
