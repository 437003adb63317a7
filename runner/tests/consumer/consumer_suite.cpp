// Two cases of a program built against the installed tally.
#include <string>

#include <tally/tally.hpp>

TALLY_CASE(counts_letters) { TALLY_ASSERT_EQ(std::string("tally").size(), 5u); }

TALLY_CASE(prints_quietly) { tally::print("captured, not shown\n"); }

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 2> table{&counts_letters_case,
                                                                     &prints_quietly_case};
  tally::test_main(argc, argv, table);
}
