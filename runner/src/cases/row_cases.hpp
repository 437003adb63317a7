// The cases of a table of rows (TALLY_CASES): one descriptor per row, named `TABLE::LABEL`,
// made once per table when a run's table is built and kept for the process's life, so that
// reports, workers (which share them through fork) and later runs can point at them.
#pragma once

#include <span>
#include <string>

#include "platform/expected.hpp"
#include "tally/case.hpp"

namespace tally::detail {

// The cases of the rows of `table` (precondition: table.is_row_table()), in the order of the
// rows. Each is a copy of `table` with its own name, `row` its index and `row_count` null. The
// first call for a table makes them; later calls give the same descriptors. Refused, with one
// line naming the table, when the rows expression throws or a label is empty or holds a
// control character. Thread-safe.
expected<std::span<const CaseDescriptor>, std::string> row_cases(const CaseDescriptor& table);

// Whether `descriptor` is the case of one row of a table.
[[nodiscard]] constexpr bool is_row_case(const CaseDescriptor& descriptor) noexcept {
  return descriptor.row_entry != nullptr && !descriptor.is_row_table();
}

}  // namespace tally::detail
