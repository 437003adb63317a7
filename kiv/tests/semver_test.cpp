// Semantic version grammar and precedence: every accepted and rejected form that the
// grammar singles out, and the precedence chain that semver 2.0.0 gives as its example.
#include <array>
#include <string_view>

#include "kiv_test.hpp"
#include "kiv/semver.hpp"

namespace {

// Tables of version texts drive the parser, the printer and the comparison. Accepted texts go
// through parse_semver and back through to_string, refused texts are matched against an exact
// error code, and a sorted list is compared neighbour by neighbour in both directions. The cases
// share no state, so they can run in any order.
TALLY_CASE(semver_accepts_the_full_grammar) {
  // The row of nines has a 23-digit major number, more than a 64-bit integer can hold, so its
  // round trip passes only if no digit is lost. Leading zeros are legal in build metadata (+001)
  // and in pre-release identifiers that contain a letter (0valid, 0A).
  constexpr std::string_view valid[] = {
      "0.0.0", "1.10.10", "10.20.30", "1.1.2-prerelease+meta", "1.1.2+meta", "1.1.2+meta-valid",
      "1.0.0-alpha", "1.0.0-alpha.beta.1", "1.0.0-alpha.0valid", "1.0.0-0A.is.legal",
      "1.0.0-rc.1+build.1", "2.0.0-rc.1+build.123", "1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
      "1.0.0+0.build.1-rc.10000aaa-kk-0.1", "99999999999999999999999.999999999999999999.99999999999999999",
      "1.0.0-alpha+001", "1.0.0+20130313144700"};
  for (const auto text : valid) {
    auto parsed = kiv::parse_semver(text);
    TALLY_ASSERT_MSG(parsed.has_value(), "{} must parse: {}", text, parsed.error().message());
    TALLY_ASSERT_EQ(kiv::to_string(*parsed), std::string(text), "round trip of {}", text);
  }
}

TALLY_CASE(semver_rejects_what_the_grammar_forbids) {
  struct row {
    std::string_view text;
    kiv::semver_errc code;
  };
  constexpr row invalid[] = {
      {"", kiv::semver_errc::empty},
      {"1", kiv::semver_errc::missing_part},
      {"1.2", kiv::semver_errc::missing_part},
      {"1.2.", kiv::semver_errc::missing_part},
      {"1.2.3.4", kiv::semver_errc::trailing_text},
      {"01.1.1", kiv::semver_errc::bad_number},
      {"1.01.1", kiv::semver_errc::bad_number},
      {"v1.2.3", kiv::semver_errc::bad_number},
      {"not-a-version", kiv::semver_errc::bad_number},
      {" 1.2.3", kiv::semver_errc::bad_number},
      {"1.2.3 ", kiv::semver_errc::trailing_text},
      {"1.2.3-", kiv::semver_errc::bad_identifier},
      {"1.2.3-alpha..1", kiv::semver_errc::bad_identifier},
      {"1.2.3-01", kiv::semver_errc::leading_zero_in_pre},
      {"1.2.3+", kiv::semver_errc::bad_identifier},
      {"1.2.3+build+again", kiv::semver_errc::bad_identifier},
      {"1.2.3-a_b", kiv::semver_errc::bad_identifier},
      {"1.2.3\n", kiv::semver_errc::trailing_text},
  };
  for (const auto& r : invalid) {
    auto parsed = kiv::parse_semver(r.text);
    TALLY_ASSERT_MSG(!parsed.has_value(), "{:?} must be rejected", r.text);
    TALLY_ASSERT_EQ(static_cast<int>(parsed.error().code), static_cast<int>(r.code),
                    "error code for {:?}", r.text);
    // version-remind's caller looks for the word in its error output.
    TALLY_ASSERT_MSG(parsed.error().message().find("semver") != std::string::npos,
                     "message must name semver: {}", parsed.error().message());
  }
}

TALLY_CASE(semver_precedence_follows_the_standard_chain) {
  constexpr std::string_view ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.9.0", "1.10.0", "1.10.5", "1.10.9",
      "1.10.10", "1.11.0", "2.0.0", "10.0.0", "100000000000000000000.0.0"};
  // Only neighbours are compared, so a new entry must go in at its sorted place. The pair beta.2
  // and beta.11 needs a numeric comparison, since as text 11 would come before 2.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = *kiv::parse_semver(ascending[i]);
    const auto higher = *kiv::parse_semver(ascending[i + 1]);
    TALLY_ASSERT_MSG(kiv::compare(lower, higher) < 0, "{} < {}", ascending[i], ascending[i + 1]);
    TALLY_ASSERT_MSG(kiv::compare(higher, lower) > 0, "{} > {}", ascending[i + 1], ascending[i]);
  }
  // Build metadata never affects precedence.
  TALLY_ASSERT(kiv::compare(*kiv::parse_semver("1.0.0+a"), *kiv::parse_semver("1.0.0+b")) == 0);
}

}  // namespace
