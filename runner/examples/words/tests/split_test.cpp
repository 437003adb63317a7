// Cases of words::split. No table and no main: each TALLY_CASE registers itself, and the
// tally::main library runs every case of the program.
#include <string>

#include <tally/tally.hpp>

#include "words/words.hpp"

TALLY_CASE(split_keeps_empty_pieces) {
  const auto pieces = words::split("a,,b", ',');
  TALLY_ASSERT_EQ(pieces.size(), 3u);
  TALLY_ASSERT_EQ(pieces[1], "");
}

// A check may take a temporary: the vector lives until the comparison is done.
TALLY_CASE(split_of_a_temporary) { TALLY_ASSERT_EQ(words::split("abc,de", ',').at(0), "abc"); }

TALLY_CASE(split_of_empty_text) {
  TALLY_ASSERT_MSG(words::split("", ',').size() == 1, "an empty text is one empty piece");
}
