// The version-change block: its required elements, and the reference copy in
// tests/fixtures that the conformance suite compares against. The ignored case prints the
// canonical block; its output is what the reference file holds.
#include <string>
#include <string_view>

#include "kiv_test.hpp"
#include "kiv/changelog.hpp"
#include "kiv/version_changelog.hpp"
#include "sandbox.hpp"

#ifndef KIV_PROJECT_ROOT
#error "KIV_PROJECT_ROOT must name the project's source directory"
#endif

namespace {

// Builds version-change blocks from a changelog text and two versions, then checks them in two
// ways: by searching for required and forbidden fragments, and by comparing one canonical block
// with a stored copy. Both ways go through this helper, which dereferences the parsed versions
// unchecked, so from and to must be valid semver. When the block's wording changes on purpose, the
// ignored case prints the text to store.
std::string block_for(std::string_view changelog_text, std::string_view from, std::string_view to) {
  return kiv::version_change_block(kiv::parse_changelog(changelog_text), *kiv::parse_semver(from),
                                   *kiv::parse_semver(to));
}

// The block kiv queues for 1.10.9 -> 1.10.10 with the suite's standard changelog.
std::string canonical_block() {
  return block_for(kiv::testing::standard_changelog, "1.10.9", "1.10.10");
}

// Returns a view into s, so the caller's string must outlive it. Once a first character is found,
// a last one exists too: for " ab\n" first is 1, last is 2, and the length is 2.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

TALLY_CASE(block_holds_every_required_element) {
  struct row {
    std::string_view from;
    std::string_view changelog;
    std::string_view step_element;
    std::string_view old_date;
  };
  // From 1.10.5 the steps are 1.10.6, 1.10.7, 1.10.8, 1.10.9 and 1.10.10, hence 5. With an empty
  // changelog there is nothing to count, yet the block must still report one step and say that the
  // date is not listed.
  const row rows[] = {
      {"1.10.9", kiv::testing::standard_changelog, "<step_count>1</step_count>", "(2026-05-15)"},
      {"1.10.5", kiv::testing::standard_changelog, "<step_count>5</step_count>", "(2026-05-11)"},
      {"1.10.9", "", "<step_count>1</step_count>", "(date not listed)"},
  };
  for (const auto& r : rows) {
    const std::string block = block_for(r.changelog, r.from, "1.10.10");
    // Kept in a named string because the array below stores only views; a temporary would be gone
    // before the search.
    const std::string old_element = "<old>" + std::string(r.from) + "</old>";
    const std::string_view required[] = {
        "<qrn-version-changelog>", "</qrn-version-changelog>", old_element,
        "<new>1.10.10</new>", r.step_element,
        "<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>",
        "\"Yes, full changelog\"", "\"Yes, highlights only\"", "\"Skip\"",
        "read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md", "### BTS", "behind-the-scenes", r.old_date};
    for (const auto text : required) {
      TALLY_ASSERT_MSG(block.find(text) != std::string::npos, "{} -> 1.10.10 lacks {:?}:\n{}",
                       r.from, text, block);
    }
    // Template placeholders left in the block would mean that a value was not filled in.
    constexpr std::string_view forbidden[] = {"{old}", "{new}", "{step_count}", "{old_date}",
                                              "{new_date}", "<event type=\"init_signoff\"",
                                              "<step_count>0</step_count>"};
    for (const auto text : forbidden) {
      TALLY_ASSERT_MSG(block.find(text) == std::string::npos, "{} -> 1.10.10 holds {:?}:\n{}",
                       r.from, text, block);
    }
  }
}

TALLY_CASE(canonical_block_matches_reference_file) {
  const std::string path =
      std::string(KIV_PROJECT_ROOT) + "/tests/fixtures/version_changelog_block_reference.txt";
  const auto reference = kiv::testing::read_file(path);
  TALLY_ASSERT_MSG(reference.has_value(), "cannot read {}", path);
  const std::string block = canonical_block();
  // Whitespace at both ends is ignored, so the newline that the printing case adds does not count
  // as a difference. Inner whitespace must match exactly.
  TALLY_ASSERT_EQ(std::string(trim(*reference)), std::string(trim(block)),
                  "{} is stale; regenerate it with the print_canonical_block_reason_for_reference "
                  "case",
                  path);
}

// Ignored because it asserts nothing.
TALLY_CASE(print_canonical_block_reason_for_reference, .ignored = true,
           .ignore_reason = "prints the reference block") {
  tally::print("{}\n", canonical_block());
}

}  // namespace
