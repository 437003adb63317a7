// A program with a table of its own that lists a table of rows once, built once per way of
// getting a table of rows wrong (ROW_FAULT): two rows with one label, a row whose name is
// also a fixture case's, an empty label, a label with a control character, a rows expression
// that throws. The runner must refuse before anything runs. With no fault the rows are named
// by their index and must be made only once `main` has begun.
#include <array>
#include <stdexcept>
#include <string_view>

#include "tally/tally.hpp"

namespace {

bool main_began = false;

struct labelled {
  std::string_view label;
};

struct omega {
  int tail_length = 3;
};

struct middle {};

}  // namespace

TALLY_CASE(alpha) {}

#if ROW_FAULT_duplicate_label
TALLY_CASES(middle, (std::array{labelled{"one"}, labelled{"same"}, labelled{"two"},
                                labelled{"same"}})) {}
#elif ROW_FAULT_collides
TALLY_CASES(middle, (std::array{labelled{"tail"}})) {}
#elif ROW_FAULT_empty_label
TALLY_CASES(middle, (std::array{labelled{"one"}, labelled{""}})) {}
#elif ROW_FAULT_control_label
TALLY_CASES(middle, (std::array{labelled{"two\nlines"}})) {}
#elif ROW_FAULT_throws
static std::array<int, 1> no_rows() { throw std::runtime_error("no rows today"); }
TALLY_CASES(middle, no_rows()) {}
#else
// Eleven rows named 0 to 10, which sort by name as text: 0, 1, 10, 2, ...
static std::array<int, 11> numbers() {
  if (!main_began) throw std::logic_error("the rows were made before main");
  return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
}
TALLY_CASES(middle, numbers()) { TALLY_ASSERT(row >= 0 && row <= 10); }
#endif

TALLY_CASE(omega) {}
TALLY_CASE_F(omega, tail) { TALLY_ASSERT_EQ(tail_length, 3); }

#if ROW_FAULT_collides
TALLY_CASE_F(middle, tail) {}
#endif

int main(int argc, char** argv) {
  main_began = true;
#if ROW_FAULT_collides
  static constexpr std::array<const tally::CaseDescriptor*, 5> table{
      &alpha_case, &middle_case, &middle_tail_case, &omega_case, &omega_tail_case};
#else
  static constexpr std::array<const tally::CaseDescriptor*, 4> table{
      &alpha_case, &middle_case, &omega_case, &omega_tail_case};
#endif
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
