// kiv's command line as a whole: help, version, unknown commands, and which environment
// variable names the home.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kiv_test.hpp"
#include "sandbox.hpp"

namespace {

using kiv::testing::sandbox;

// Starts the real kiv binary as a child process and checks what its caller would see: the exit
// status, both output streams and the file it leaves behind. Each table row gets fresh sandboxes,
// so no row can depend on what an earlier one wrote. The first case covers dispatch and messages,
// the second which directory is taken as the home.
TALLY_CASE(cli_dispatch_and_exit_statuses, .kind = tally::case_kind::integration) {
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time. The string is declared before the rows because one of them keeps a view of it.
  const std::string version_line = "kiv " KIV_PROJECT_VERSION "\n";
  struct row {
    std::vector<std::string> args;
    std::string_view stdin_bytes;
    int exit_code;
    std::string_view stdout_has;  // empty: stdout must be empty
    std::string_view stderr_has;  // empty: stderr must be empty
  };
  const row rows[] = {
      {{"--help"}, "", 0, "usage: kiv <command>", ""},
      {{"-h"}, "", 0, "version-remind VERSION", ""},
      {{"--version"}, "", 0, version_line, ""},
      {{"version-remind", "--help"}, "", 0, "usage: kiv version-remind VERSION", ""},
      {{}, "", 2, "", "usage: kiv <command>"},
      {{"frobnicate"}, "", 2, "", "kiv: unknown command 'frobnicate'"},
      {{"hook-idle", "extra"}, "{}", 0, "", "ignoring unexpected argument extra"},
  };
  for (const auto& r : rows) {
    const sandbox box;
    std::vector<std::string> argv = {kiv::testing::kiv_binary()};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const std::string shown = fmt::format("kiv {}", fmt::join(r.args, " "));
    const auto out = kiv::testing::run_child({.argv = argv,
                                              .env = kiv::testing::hook_env(box.home()),
                                              .stdin_bytes = std::string(r.stdin_bytes)});
    TALLY_ASSERT_EQ(out.exit_code, r.exit_code, "{}: stderr {}", shown, out.err);
    // The tuples carry pointers to the captured streams, so building the list does not copy the
    // output, and the name lets one failure text serve both.
    for (const auto& [stream, expected, name] :
         {std::tuple{&out.out, r.stdout_has, "stdout"}, std::tuple{&out.err, r.stderr_has, "stderr"}}) {
      // Empty needs its own branch: find("") succeeds on any string, so unexpected output would
      // otherwise pass.
      if (expected.empty()) {
        TALLY_ASSERT_EQ(*stream, std::string(), "{}: {}", shown, name);
      } else {
        TALLY_ASSERT_MSG(stream->find(expected) != std::string::npos, "{}: {} must hold {:?}, got {:?}",
                         shown, name, expected, *stream);
      }
    }
  }
}

TALLY_CASE(cli_home_is_qrn_home_else_home, .kind = tally::case_kind::integration) {
  struct row {
    std::string_view name;
    bool qrn_home_set;  // false: removed; true: set to its own directory
    bool qrn_home_empty;
    std::string_view written_to;  // "qrn" or "home"
  };
  constexpr row rows[] = {
      {"QRN_HOME wins over HOME", true, false, "qrn"},
      {"HOME when QRN_HOME is unset", false, false, "home"},
      {"HOME when QRN_HOME is empty", true, true, "home"},
  };
  for (const auto& r : rows) {
    const sandbox qrn;
    const sandbox home;
    std::optional<std::string> qrn_value;
    // Three states come out of two flags: nullopt removes the variable, an empty string leaves it
    // set but blank, and a path points it at the first sandbox. The last two must differ, because
    // a blank QRN_HOME is expected to fall back to HOME.
    if (r.qrn_home_set) qrn_value = r.qrn_home_empty ? std::string() : qrn.home().string();
    auto env = kiv::testing::hook_env(qrn.home(), {{"QRN_HOME", qrn_value}, {"HOME", home.home().string()}});
    const auto out = kiv::testing::run_child(
        {.argv = {kiv::testing::kiv_binary(), "version-remind", "1.2.3"}, .env = env, .stdin_bytes = {}});
    TALLY_ASSERT_EQ(out.exit_code, 0, "{}: stderr {}", r.name, out.err);
    // Both homes are real sandboxes, so a write to the wrong one can be seen instead of being
    // lost.
    const auto& chosen = r.written_to == "qrn" ? qrn : home;
    const auto& other = r.written_to == "qrn" ? home : qrn;
    TALLY_ASSERT_EQ(kiv::testing::read_file(chosen.sentinel()),
                    std::optional<std::string>(R"({"version":"1.2.3"})"), "{}", r.name);
    TALLY_ASSERT_MSG(!std::filesystem::exists(other.sentinel()), "{}: written to the wrong home", r.name);
  }
}

}  // namespace
