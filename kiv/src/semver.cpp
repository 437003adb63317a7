// Semantic version parsing and precedence, following the grammar of semver 2.0.0:
//   <version> ::= <core> [ "-" <pre-release> ] [ "+" <build> ]
//   <core>    ::= <numeric> "." <numeric> "." <numeric>
// Numeric identifiers have no leading zeros; identifiers are non-empty [0-9A-Za-z-]+.
#include "kiv/semver.hpp"

#include <algorithm>

namespace kiv {
namespace {

// Turns version text into its parts, orders two versions, and writes them back as text. The parser
// walks the input once from left to right; its steps share a position and an error code, and the
// first failing step leaves both set for run to report. Numbers stay digit strings throughout, so
// their size has no limit and comparison works on text. The comparison relies on the parser having
// refused leading zeros.
constexpr std::size_t max_shown_input = 80;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  // The empty check matters because all_of is true for an empty range.
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Compares two digit strings without leading zeros as numbers.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number: "10" beats "9" by length alone.
  // With equal lengths, text order is numeric order.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Good for one run, since pos_ is not reset. Each step returns false only after setting code_, and
// leaves pos_ where the message should point.
class parser {
 public:
  explicit parser(std::string_view text) : text_(text) {}

  result<semver, semver_error> run() {
    if (text_.empty()) return error(semver_errc::empty);
    semver v;
    // The chain stops at the first failure. For "1.2" the second dot is sought at offset 3, the
    // end of the text, which gives missing_part there.
    if (!numeric(v.major) || !dot() || !numeric(v.minor) || !dot() || !numeric(v.patch)) {
      return error(code_);
    }
    if (peek() == '-') {
      ++pos_;
      if (!identifiers(v.prerelease, true)) return error(code_);
    }
    // Tested after the pre-release because '-' is itself an identifier character: in "1.0.0+a-b"
    // the build is "a-b" and there is no pre-release.
    if (peek() == '+') {
      ++pos_;
      if (!identifiers(v.build, false)) return error(code_);
    }
    if (pos_ != text_.size()) return error(semver_errc::trailing_text);
    return v;
  }

 private:
  // Returns '\0' at the end but also for a zero byte in the text, so code that must know the end
  // compares pos_ with the size.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  failure<semver_error> error(semver_errc code) const {
    // Only the quoted text is shortened; the position still counts from the start of the full
    // input and may lie beyond the part shown.
    std::string shown(text_.substr(0, max_shown_input));
    if (text_.size() > max_shown_input) shown += "...";
    return fail(semver_error{code, std::move(shown), pos_});
  }

  bool numeric(std::string& out) {
    const std::size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.empty()) {
      code_ = start >= text_.size() ? semver_errc::missing_part : semver_errc::bad_number;
      return false;
    }
    // A lone "0" passes, while "01" is refused, with pos_ moved back so the error points at the
    // start of the number.
    if (digits.size() > 1 && digits[0] == '0') {
      pos_ = start;
      code_ = semver_errc::bad_number;
      return false;
    }
    out.assign(digits);
    return true;
  }

  bool dot() {
    if (peek() != '.') {
      // "1.2" ends too early and is missing_part; "1x2.3" has a wrong character at offset 1 and is
      // trailing_text.
      code_ = pos_ >= text_.size() ? semver_errc::missing_part : semver_errc::trailing_text;
      return false;
    }
    ++pos_;
    return true;
  }

  // Dot-separated identifiers up to '+' or the end. Pre-release numeric identifiers must
  // not have leading zeros; build identifiers may.
  bool identifiers(std::vector<std::string>& out, bool pre) {
    for (;;) {
      const std::size_t start = pos_;
      while (is_ident_char(peek())) ++pos_;
      const std::string_view id = text_.substr(start, pos_ - start);
      // Catches "1.0.0-", the gap in "1.0.0-a..b", and an identifier that starts with a forbidden
      // character.
      if (id.empty()) {
        code_ = semver_errc::bad_identifier;
        return false;
      }
      // "01" is refused, but "0" and "0a" pass: one has a single digit, the other is not numeric.
      if (pre && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        pos_ = start;
        code_ = semver_errc::leading_zero_in_pre;
        return false;
      }
      out.emplace_back(id);
      if (peek() != '.') break;
      ++pos_;
    }
    const char next = peek();
    if (next == '\0' && pos_ == text_.size()) return true;
    // Only a pre-release may be followed by '+'. In "1.0.0+a+b" the second plus, at offset 7, is a
    // bad identifier.
    if (pre && next == '+') return true;
    code_ = semver_errc::bad_identifier;
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  semver_errc code_ = semver_errc::empty;
};

}  // namespace

std::string semver_error::message() const {
  std::string what;
  switch (code) {
    case semver_errc::empty: what = "the version is empty"; break;
    case semver_errc::bad_number:
      what = "expected a number (digits, no leading zeros)"; break;
    case semver_errc::missing_part: what = "expected MAJOR.MINOR.PATCH"; break;
    case semver_errc::bad_identifier:
      what = "identifiers after '-' and '+' must be non-empty and use only [0-9A-Za-z-]"; break;
    case semver_errc::leading_zero_in_pre:
      what = "a numeric pre-release identifier must not have leading zeros"; break;
    case semver_errc::trailing_text: what = "unexpected character"; break;
  }
  // Printable ASCII only, so that a hostile argument cannot put control bytes on a terminal.
  std::string shown;
  for (const char c : input) {
    const auto u = static_cast<unsigned char>(c);
    shown += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  return "\"" + shown + "\" is not a valid semver version (semantic versioning 2.0.0, " +
         "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]): " + what + " at offset " +
         std::to_string(position);
}

// The result owns copies of its parts and does not depend on text staying alive.
result<semver, semver_error> parse_semver(std::string_view text) { return parser(text).run(); }

// Build metadata is not looked at, so "1.0.0+a" and "1.0.0+b" compare equal although their texts
// differ.
std::strong_ordering compare(const semver& a, const semver& b) {
  if (auto c = compare_numeric(a.major, b.major); c != 0) return c;
  if (auto c = compare_numeric(a.minor, b.minor); c != 0) return c;
  if (auto c = compare_numeric(a.patch, b.patch); c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
  if (a.prerelease.empty()) return std::strong_ordering::greater;
  if (b.prerelease.empty()) return std::strong_ordering::less;
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    if (xn && yn) {
      if (auto c = compare_numeric(x, y); c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters: "alpha.1" against "alpha.beta" ties on
      // the first and is less on the second.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

std::string to_string(const semver& v) {
  std::string out = v.major + "." + v.minor + "." + v.patch;
  for (std::size_t i = 0; i < v.prerelease.size(); ++i) {
    out += (i == 0 ? "-" : ".") + v.prerelease[i];
  }
  for (std::size_t i = 0; i < v.build.size(); ++i) {
    out += (i == 0 ? "+" : ".") + v.build[i];
  }
  return out;
}

}  // namespace kiv
