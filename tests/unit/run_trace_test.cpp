// The verbose trace of a tool run: its exact text (command, environment changes, payload,
// exit status, each stream bounded with a mark where it is cut), when it is written (only
// while a failure passes through), and the variable that turns it on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "version_changelog/run_captured.hpp"
#include "version_changelog/run_trace.hpp"

namespace version_changelog {
namespace {

TEST(RunTrace, ShowsCommandEnvironmentPayloadStatusAndStreams) {
  const ToolCommand command = ToolCommand("/opt/my kiv", {"--wrapped"})
                                  .arg("hook-idle")
                                  .env("QRN_HOME", "/tmp/.tmpAbc123")
                                  .env_remove("KIV_ECHO_COMMUNE")
                                  .env("KIV_ECHO_COMMUNE", "1")
                                  .payload(R"({"session_id":"test-session"})");
  EXPECT_EQ(render_run_trace(command, "ExitStatus(ExitStatus(3))", "", "Traceback:\n  boom\nError: 3"),
            "tool run (VERSION_CHANGELOG_VERBOSE=1):\n"
            "  command: \"/opt/my kiv\" \"--wrapped\" \"hook-idle\"\n"
            "  environment: the suite's own, with these changes in order:\n"
            "    set QRN_HOME=\"/tmp/.tmpAbc123\"\n"
            "    removed KIV_ECHO_COMMUNE\n"
            "    set KIV_ECHO_COMMUNE=\"1\"\n"
            "  stdin: 29 bytes\n"
            "    | {\"session_id\":\"test-session\"}\n"
            "    (no line break at the end)\n"
            "  exit status: ExitStatus(ExitStatus(3))\n"
            "  stdout: empty\n"
            "  stderr: 26 bytes\n"
            "    | Traceback:\n"
            "    |   boom\n"
            "    | Error: 3\n"
            "    (no line break at the end)\n");
}

TEST(RunTrace, ALongStreamIsCutWithAMarkAndInvalidBytesAreReplaced) {
  const std::string long_line(5000, 'x');
  const std::string text = render_run_trace(ToolCommand("/bin/kiv"), "ExitStatus(ExitStatus(0))",
                                            long_line + "\n", "f\xFFo\n");
  EXPECT_EQ(text,
            "tool run (VERSION_CHANGELOG_VERBOSE=1):\n"
            "  command: \"/bin/kiv\"\n"
            "  environment: the suite's own, unchanged\n"
            "  stdin: none (closed at once)\n"
            "  exit status: ExitStatus(ExitStatus(0))\n"
            "  stdout: 5001 bytes\n"
            "    | " + std::string(4096, 'x') + "\n"
            "    [cut: the first 4096 of 5001 bytes shown]\n"
            "  stderr: 4 bytes\n"
            "    | f\xEF\xBF\xBDo\n");
}

TEST(RunTrace, IsWrittenOnlyWhileAFailurePassesThrough) {
  testing::internal::CaptureStderr();
  { const run_trace quiet("kept to itself\n"); }
  try {
    const run_trace shown("shown on failure\n");
    run_trace source("moved\n");
    const run_trace moved(std::move(source));  // the text goes with the move, once
    throw std::runtime_error("a failed check");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "moved\nshown on failure\n");
}

TEST(RunTrace, TheVariableTurnsItOnAndRunsKeepATrace) {
  const char* old = std::getenv(verbose_variable);
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv(verbose_variable);
  EXPECT_FALSE(limits_from_environment().value().verbose);
  for (const char* off : {"", "0"}) {
    ::setenv(verbose_variable, off, 1);
    EXPECT_FALSE(limits_from_environment().value().verbose) << off;
  }
  for (const char* on : {"1", "yes"}) {
    ::setenv(verbose_variable, on, 1);
    EXPECT_TRUE(limits_from_environment().value().verbose) << on;
  }
  const auto output = run_captured(ToolCommand("/bin/sh", {"-c", "echo oops >&2; exit 3"}));
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->trace.text().contains("  exit status: ExitStatus(ExitStatus(3))\n"));
  EXPECT_TRUE(output->trace.text().contains("  stderr: 5 bytes\n    | oops\n"));
  ::unsetenv(verbose_variable);
  EXPECT_EQ(run_captured(ToolCommand("/bin/true")).value().trace.text(), "");
  if (saved) ::setenv(verbose_variable, saved->c_str(), 1);
}

}  // namespace
}  // namespace version_changelog
