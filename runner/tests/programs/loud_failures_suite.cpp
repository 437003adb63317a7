// A suite of cases that each print 1 MiB and fail, for the check that a report nobody reads
// costs the supervisor no more memory in the json form (whose lines carry whole outputs) than
// in the pretty one: 200 of them, or as many as LOUD_CASES says. A case leaves a file named
// after its row in the directory LOUD_MARKS_DIR names, once it has printed, so the test knows
// when every case has ended without reading the report.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "large_output.hpp"
#include "tally/tally.hpp"

namespace {

std::vector<int> rows() {
  const char* wanted = std::getenv("LOUD_CASES");
  std::vector<int> numbers(wanted != nullptr ? std::strtoul(wanted, nullptr, 10) : 200);
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

}  // namespace

TALLY_CASES(fails_loudly, rows()) {
  std::cout << large_output::text(large_output::mib, 'f') << std::flush;
  if (const char* marks = std::getenv("LOUD_MARKS_DIR")) {
    std::ofstream(std::filesystem::path(marks) / std::to_string(row));
  }
  TALLY_FAIL("printed a mebibyte");
}
