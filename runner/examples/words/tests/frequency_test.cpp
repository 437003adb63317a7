// Cases of words::frequencies, in a second file of the same program: nothing joins the two
// files' cases by hand.
#include <vector>

#include <tally/tally.hpp>

#include "words/words.hpp"

TALLY_CASE(frequencies_most_frequent_first) {
  const std::vector<words::frequency> expected{{"b", 2}, {"a", 1}, {"c", 1}};
  // words::frequency has no fmt formatter; a failure would print it through the
  // customisation point the tests declare for it.
  TALLY_ASSERT_EQ(words::frequencies("b a c b"), expected);
}

TALLY_CASE(frequencies_of_blank_text_is_empty) {
  TALLY_ASSERT(words::frequencies(" \t\n").empty());
}

TALLY_CASE(counts_every_word_of_a_long_text, .ignored = true,
           .ignore_reason = "slow; run with --ignored") {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "w ";
  TALLY_ASSERT_EQ(words::frequencies(text).at(0).count, 100000u);
}
