// `kiv version-remind` as a user runs it: arguments in, exit status, stderr and the
// sentinel out. A refused version never touches the sentinel.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kiv_test.hpp"
#include "sandbox.hpp"

namespace {

using kiv::testing::sandbox;

// Runs the built program once per table row and compares exit code, both output streams and the
// sentinel's bytes. This constant is the sentinel each row starts from, so a refused row expects
// it back unchanged. A second case starts without a sentinel, to show that a refusal does not
// create one, and then tries a home that does not exist.
constexpr std::string_view before = R"({"version":"1.10.10"})";

TALLY_CASE(version_remind_arguments_and_outcomes, .kind = tally::case_kind::integration) {
  struct row {
    std::vector<std::string> args;
    int exit_code;
    std::string_view stderr_has;  // empty: stderr must be empty
    std::string_view sentinel;    // content afterwards
  };
  // Exit code 1 means the version was refused, 2 that the number of arguments was wrong. That is
  // why one empty argument gives 1 and no argument gives 2. The first row goes from 1.10.10 back
  // to 1.10.9, so a lower version is accepted too.
  const row rows[] = {
      {{"1.10.9"}, 0, "", R"({"version":"1.10.9"})"},
      {{"2.0.0-rc.1+build.7"}, 0, "", R"({"version":"2.0.0-rc.1+build.7"})"},
      {{"not-a-version"}, 1, "semver", before},
      {{"1.10"}, 1, "semver", before},
      {{"v1.10.9"}, 1, "semver", before},
      {{"1.10.9\"}"}, 1, "semver", before},
      {{""}, 1, "semver", before},
      {{}, 2, "usage: kiv version-remind VERSION", before},
      {{"1.0.0", "2.0.0"}, 2, "usage: kiv version-remind VERSION", before},
  };
  for (const auto& r : rows) {
    // A fresh home for each row keeps one row's sentinel from reaching the next.
    const sandbox box;
    kiv::testing::write_file(box.sentinel(), before);
    std::vector<std::string> argv = {kiv::testing::kiv_binary(), "version-remind"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const std::string shown = fmt::format("{}", fmt::join(r.args, " "));

    const auto out = kiv::testing::run_child({.argv = argv, .env = kiv::testing::hook_env(box.home()), .stdin_bytes = {}});

    TALLY_ASSERT_EQ(out.exit_code, r.exit_code, "version-remind {}: stderr {}", shown, out.err);
    TALLY_ASSERT_EQ(out.out, std::string(), "version-remind {}: stdout", shown);
    if (r.stderr_has.empty()) {
      TALLY_ASSERT_EQ(out.err, std::string(), "version-remind {}: stderr", shown);
    } else {
      TALLY_ASSERT_MSG(out.err.find(r.stderr_has) != std::string::npos,
                       "version-remind {}: stderr must say {:?}, got {:?}", shown, r.stderr_has, out.err);
    }
    // Compares the whole file, so even an added newline would fail.
    TALLY_ASSERT_EQ(kiv::testing::read_file(box.sentinel()), std::optional<std::string>(r.sentinel),
                    "version-remind {}: sentinel", shown);
  }
}

TALLY_CASE(version_remind_refusal_writes_no_sentinel, .kind = tally::case_kind::integration) {
  const sandbox box;
  const auto out = kiv::testing::run_child(
      {.argv = {kiv::testing::kiv_binary(), "version-remind", "not-a-version"},
       .env = kiv::testing::hook_env(box.home()), .stdin_bytes = {}});
  TALLY_ASSERT_EQ(out.exit_code, 1);
  // Checked apart from the table, where a sentinel already exists and a refusal that rewrote the
  // same bytes would go unnoticed.
  TALLY_ASSERT(!std::filesystem::exists(box.sentinel()));
  // Neither the lock file nor a temporary file: a refused version touches nothing.
  TALLY_ASSERT(std::filesystem::is_empty(box.home()));

  // The version is valid here, so the failure must come from the home directory, which is never
  // created; the message has to name it.
  const auto missing_home = kiv::testing::run_child(
      {.argv = {kiv::testing::kiv_binary(), "version-remind", "1.0.0"},
       .env = kiv::testing::hook_env(box.home() / "gone"), .stdin_bytes = {}});
  TALLY_ASSERT_EQ(missing_home.exit_code, 1, "stderr {}", missing_home.err);
  TALLY_ASSERT_MSG(missing_home.err.find("gone") != std::string::npos, "{}", missing_home.err);
}

}  // namespace
