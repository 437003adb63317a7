// Cases of words::frequencies, in a second file of the same program: nothing joins the two
// files' cases by hand. Also shows how a type of the program prints in a failed check.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tally/tally.hpp>

#include "words/words.hpp"

namespace words {
// How a failed check shows a frequency: found by argument-dependent lookup, so it lives in the
// type's namespace. Without it the check would still compile and show the object's bytes.
std::string tally_debug(const frequency& value) {
  return fmt::format("{} x{}", value.word, value.count);
}
}  // namespace words

TALLY_CASE(frequencies_most_frequent_first) {
  const std::vector<words::frequency> expected{{"b", 2}, {"a", 1}, {"c", 1}};
  TALLY_ASSERT_EQ(words::frequencies("b a c b"), expected);
}

TALLY_CASE(frequencies_of_blank_text_is_empty) {
  TALLY_ASSERT(words::frequencies(" \t\n").empty());
}

// Expected to fail, to show a failure's values: "left: [b x2, a x1]".
TALLY_CASE(failure_shows_both_values,
           .should_fail = {tally::expected_failure_kind::containing, "left: [b x2, a x1]"}) {
  TALLY_ASSERT_EQ(words::frequencies("b a b"), (std::vector<words::frequency>{{"b", 2}}));
}

TALLY_CASE(counts_every_word_of_a_long_text, .ignored = true,
           .ignore_reason = "slow; run with --ignored") {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "w ";
  TALLY_ASSERT_EQ(words::frequencies(text).at(0).count, 100000u);
}
