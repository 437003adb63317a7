// Matching of expected failure texts: literal pieces compared byte for byte, a sandbox hole of
// fixed shape, and "{any}" holes tried at every length (the texts are short).
#include "text_pattern.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace faults {

// Cuts the pattern into pieces in reading order: "a{any}b" becomes literal "a", an any hole,
// literal "b".
text_pattern::text_pattern(std::string_view pattern, std::string temp_dir)
    : temp_dir_(std::move(temp_dir)) {
  constexpr std::array<std::pair<std::string_view, kind>, 2> holes{{
      {"{sandbox}", kind::sandbox},
      {"{any}", kind::any},
  }};
  std::string literal;
  while (!pattern.empty()) {
    bool hole = false;
    for (const auto& [token, what] : holes) {
      if (pattern.starts_with(token)) {
        // The pending literal must go in before the hole to keep the order; the exchange leaves it
        // empty for the next run.
        if (!literal.empty()) pieces_.push_back({kind::literal, std::exchange(literal, {})});
        pieces_.push_back({what, {}});
        pattern.remove_prefix(token.size());
        hole = true;
        break;
      }
    }
    if (hole) continue;
    // A brace that opens no known token advances by one character only, so "{{any}" still yields
    // "{" and a hole.
    literal += pattern.front();
    pattern.remove_prefix(1);
  }
  if (!literal.empty()) pieces_.push_back({kind::literal, std::move(literal)});
}

bool text_pattern::matches(std::string_view text) const { return match_from(0, text); }

bool text_pattern::match_from(std::size_t index, std::string_view text) const {
  // Leftover text is a mismatch, so an empty pattern matches only empty text.
  if (index == pieces_.size()) return text.empty();
  const piece& p = pieces_[index];
  switch (p.what) {
    case kind::literal:
      return text.starts_with(p.text) && match_from(index + 1, text.substr(p.text.size()));
    case kind::sandbox: {
      const std::string prefix = temp_dir_ + "/.tmp";
      // The length check keeps the six reads and the substr below within the text.
      if (!text.starts_with(prefix) || text.size() < prefix.size() + 6) return false;
      for (std::size_t i = 0; i < 6; ++i) {
        if (std::isalnum(static_cast<unsigned char>(text[prefix.size() + i])) == 0) return false;
      }
      return match_from(index + 1, text.substr(prefix.size() + 6));
    }
    case kind::any:
      // Shortest first, from nothing to all the rest: "{any}b" on "abb" fails at n = 1 with "b"
      // left over, then matches at n = 2.
      for (std::size_t n = 0; n <= text.size(); ++n) {
        if (match_from(index + 1, text.substr(n))) return true;
      }
      return false;
  }
  return false;
}

}  // namespace faults
