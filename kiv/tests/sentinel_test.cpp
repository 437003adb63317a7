// The last-seen sentinel: what counts as a recorded version, and the exact bytes kiv
// writes.
#include <string>
#include <string_view>

#include "kiv_test.hpp"
#include "kiv/sentinel.hpp"

namespace {

// Recorded texts are parsed and printed back, and the writer's output is compared byte for byte. A
// row with an expected version must yield exactly that version; a row without one must fail with a
// non-empty message.
TALLY_CASE(sentinel_parses_only_a_recorded_semver) {
  struct row {
    std::string_view text;
    std::string_view version;  // empty: must be refused
  };
  // Spaces and extra keys are accepted, but version must be a string holding a valid semver inside
  // an object. The shell-like row uses the x delimiter because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  constexpr row rows[] = {
      {R"({"version":"1.10.9"})", "1.10.9"},
      {R"({ "version" : "1.10.10" })", "1.10.10"},
      {"{\"version\":\"2.0.0-rc.1+b7\"}\n", "2.0.0-rc.1+b7"},
      {R"({"installed_at":"x","version":"3.0.0"})", "3.0.0"},
      {R"x({"version":"$(echo pwned)"})x", ""},
      {"not-json-at-all-just-garbage", ""},
      {"", ""},
      {R"({"version":1.10})", ""},
      {R"({"version":null})", ""},
      {R"({"ver":"1.0.0"})", ""},
      {R"(["1.0.0"])", ""},
      {R"("1.0.0")", ""},
      {R"({"version":"v1.0.0"})", ""},
      {"\x7f\x45\x4c\x46\x02\x01\x00\xff", ""},
  };
  for (const auto& r : rows) {
    auto parsed = kiv::parse_sentinel(r.text);
    if (r.version.empty()) {
      TALLY_ASSERT_MSG(!parsed.has_value(), "{:?} must not count as a version", r.text);
      TALLY_ASSERT(!parsed.error().message().empty());
    } else {
      TALLY_ASSERT_MSG(parsed.has_value(), "{:?} must parse: {}", r.text, parsed.error().message());
      TALLY_ASSERT_EQ(kiv::to_string(*parsed), std::string(r.version), "input {:?}", r.text);
    }
  }
}

TALLY_CASE(sentinel_renders_compact_json_without_newline) {
  TALLY_ASSERT_EQ(kiv::render_sentinel("1.10.10"), std::string(R"({"version":"1.10.10"})"));
  // 12 characters before the version, 6 for 1.10.9 and 2 after it make 20; a trailing newline
  // would give 21.
  TALLY_ASSERT_EQ(kiv::render_sentinel("1.10.9").size(), std::size_t{20});
}

}  // namespace
