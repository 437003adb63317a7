// Semantic versions (semver 2.0.0): parsing with the full grammar, and precedence.
// Every version kiv reads (the running version, the sentinel, the argument of
// version-remind, the changelog headings) goes through here.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/result.hpp"

namespace kiv {

// A parsed version. Numeric parts are kept as their digit strings (no leading zeros, any
// length), so that precedence works for numbers of any size without overflow.
struct semver {
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> prerelease;  // identifiers after '-', in order
  std::vector<std::string> build;       // identifiers after '+', ignored by precedence
};

enum class semver_errc {
  empty,               // nothing to parse
  bad_number,          // a core part is not a number, or has a leading zero
  missing_part,        // fewer than three core parts
  bad_identifier,      // an empty pre-release/build identifier or a disallowed character
  leading_zero_in_pre, // a numeric pre-release identifier with a leading zero
  trailing_text,       // something after the version that the grammar does not allow
};

struct semver_error {
  semver_errc code;
  std::string input;      // the rejected text, possibly shortened for display
  std::size_t position;   // byte offset of the first offending character

  // One line naming the value, what is wrong and what is allowed; always mentions "semver".
  [[nodiscard]] std::string message() const;
};

// Parses `text` as a whole; nothing may precede or follow the version (no 'v', no blanks).
result<semver, semver_error> parse_semver(std::string_view text);

// Semver precedence: core numerically, a pre-release below its release, pre-release
// identifiers compared one by one (numeric below alphanumeric); build metadata ignored.
std::strong_ordering compare(const semver& a, const semver& b);

// The canonical text of a version: the input it was parsed from.
std::string to_string(const semver& v);

}  // namespace kiv
