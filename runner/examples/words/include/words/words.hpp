// words: the small library the tally sample project tests. Splitting a text into words and
// counting how often each occurs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace words {

// The pieces of `text` between separators, empty pieces included: split("a,,b", ',') gives
// "a", "", "b"; an empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator);

// How often a word occurs in a text.
struct frequency {
  std::string word;
  std::size_t count = 0;

  friend bool operator==(const frequency&, const frequency&) = default;
};

// The words of `text` (runs of characters other than blanks), most frequent first, ties in
// alphabetical order.
std::vector<frequency> frequencies(std::string_view text);

}  // namespace words
