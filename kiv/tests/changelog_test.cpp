// Changelog headings, step counts and dates: the suite's standard changelog, the one-entry
// changelog whose count floors at 1, and the odd shapes people write.
#include <string>
#include <string_view>

#include "kiv_test.hpp"
#include "kiv/changelog.hpp"
#include "sandbox.hpp"

namespace {

// Checks the changelog parser through two tables, one for the number of releases between two
// versions and one for the date a heading carries. steps() chains parse_changelog, parse_semver
// and count_steps so that a row is only strings and a number. Both versions must be valid semver,
// because the parse results are dereferenced without a check.
unsigned steps(std::string_view text, std::string_view from, std::string_view to) {
  return kiv::count_steps(kiv::parse_changelog(text), *kiv::parse_semver(from),
                          *kiv::parse_semver(to));
}

TALLY_CASE(changelog_counts_releases_in_the_update) {
  const std::string_view standard = kiv::testing::standard_changelog;
  struct row {
    std::string_view changelog;
    std::string_view from;
    std::string_view to;
    unsigned expected;
    std::string_view why;
  };
  // The range leaves out `from` and takes in `to`: from 2.0.0-rc.1 to 2.0.0 counts 1, while from
  // 1.0.0 the same two headings count 2. Versions compare by number, as text order would put
  // 1.10.10 before 1.10.9.
  const row rows[] = {
      {standard, "1.10.9", "1.10.10", 1, "one release"},
      {standard, "1.10.5", "1.10.10", 5, "five releases, 1.10.10 ranks above 1.10.9"},
      {standard, "1.10.7", "1.10.9", 2, "entries above the new version do not count"},
      {standard, "1.0.0", "1.10.10", 6, "every entry"},
      {"# Changelog\n\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n", "1.10.9", "1.10.10", 1,
       "changelog lags behind the release: floor at 1"},
      {"", "1.0.0", "2.0.0", 1, "empty changelog"},
      {"# Changelog\n\nNo sections yet.\n", "1.0.0", "2.0.0", 1, "no sections"},
      {"## [1.1.0]\r\n\r\n## [1.2.0] - 2026-01-01\r\n", "1.0.0", "1.2.0", 2, "CRLF, heading without date"},
      {"## [1.1.0]\n## [1.1.0] - again\n", "1.0.0", "2.0.0", 1, "a release listed twice counts once"},
      {"## [Unreleased]\n## [1.1.0]\n## 1.2.0\n## [1.3]\n### [1.4.0]\n", "1.0.0", "9.0.0", 1,
       "headings that are not '## [semver]' are skipped"},
      {"## [2.0.0-rc.1]\n## [2.0.0]\n", "1.0.0", "2.0.0", 2, "a pre-release counts below its release"},
      {"## [2.0.0-rc.1]\n## [2.0.0]\n", "2.0.0-rc.1", "2.0.0", 1, "from a pre-release"},
  };
  for (const auto& r : rows) {
    TALLY_ASSERT_EQ(steps(r.changelog, r.from, r.to), r.expected, "{} -> {}: {}", r.from, r.to, r.why);
  }
}

TALLY_CASE(changelog_dates_come_from_plain_headings) {
  const auto log = kiv::parse_changelog(
      "## [1.10.10] - 2026-05-16\n"
      "## [1.10.9] - {new}\n"
      "## [1.10.8] - </qrn-version-changelog>\n"
      "## [1.10.7]\n"
      "## [1.10.6] -   May 12, 2026  \r\n");
  struct row {
    std::string_view version;
    std::string_view date;
  };
  // An empty date covers three situations: a heading without one, a heading whose text is a
  // placeholder or a tag, and a version the log does not list (9.9.9). Free-form dates pass, with
  // the blanks and the carriage return around them trimmed.
  constexpr row rows[] = {{"1.10.10", "2026-05-16"}, {"1.10.9", ""}, {"1.10.8", ""},
                          {"1.10.7", ""}, {"1.10.6", "May 12, 2026"}, {"9.9.9", ""}};
  for (const auto& r : rows) {
    TALLY_ASSERT_EQ(kiv::date_of(log, *kiv::parse_semver(r.version)), std::string(r.date),
                    "date of {}", r.version);
  }
}

}  // namespace
