// words: splitting a text at a separator, and counting its words. The code under test in
// the tally sample project; nothing here knows about tally.
#include "words/words.hpp"

#include <algorithm>
#include <map>

namespace words {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    pieces.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::vector<frequency> frequencies(std::string_view text) {
  std::map<std::string, std::size_t, std::less<>> counts;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
    ++counts[std::string(text.substr(start, end - start))];
    at = end;
  }
  std::vector<frequency> result;
  for (auto& [word, count] : counts) result.push_back({word, count});
  // The map gave alphabetical order; a stable sort by count keeps it among ties.
  std::ranges::stable_sort(result, std::ranges::greater{}, &frequency::count);
  return result;
}

}  // namespace words
