// run_captured against children that misbehave in the ways a tool can: exiting without
// reading, flooding both pipes before reading, dying on a signal, leaving a process behind
// that holds the pipes, never ending. Also what the child inherits: signals, group, descriptors.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "tally/debug.hpp"
#include "version_changelog/run_captured.hpp"

namespace version_changelog {
namespace {

using namespace std::chrono_literals;

ToolCommand shell(const std::string& script) { return ToolCommand("/bin/sh", {"-c", script}); }

ToolOutput run(const ToolCommand& command, const run_limits& limits = {}) {
  auto output = run_captured(command, limits);
  if (!output) ADD_FAILURE() << tally_debug(output.error());
  return output.value_or(ToolOutput{});
}

run_limits with_pipe_grace(std::chrono::milliseconds grace) {
  run_limits limits;
  limits.pipe_grace = grace;
  return limits;
}

run_limits with_time_limit(std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
  run_limits limits;
  limits.time_limit = limit;
  limits.kill_grace = grace;
  return limits;
}

constexpr std::string_view payload = R"({"session_id":"test-session"})";

TEST(RunCaptured, ThePayloadArrivesExactlyFollowedByEndOfInput) {
  ASSERT_EQ(payload.size(), 29U);
  EXPECT_EQ(run(shell("cat").payload(payload)).stdout_bytes, payload);
  EXPECT_EQ(run(shell("wc -c").payload(payload)).stdout_bytes, "29\n");
  // Without a payload the child's input is at its end at once, never the suite's own stdin.
  EXPECT_EQ(run(shell("cat; echo done")).stdout_bytes, "done\n");
}

TEST(RunCaptured, AChildFloodingBothPipesBeforeReadingDoesNotDeadlock) {
  const auto output = run(shell("head -c 4000000 /dev/zero; head -c 3000000 /dev/zero >&2; cat")
                              .payload(payload));
  EXPECT_TRUE(output.status.success());
  ASSERT_EQ(output.stdout_bytes.size(), 4000000U + payload.size());
  EXPECT_EQ(output.stdout_bytes.substr(4000000), payload);
  EXPECT_EQ(output.stderr_bytes.size(), 3000000U);
}

TEST(RunCaptured, AChildThatExitsWithoutReadingStillYieldsItsResult) {
  const std::string big(8 << 20, 'x');  // far more than a pipe holds
  const auto output = run(shell("echo out; echo err >&2; exit 7").payload(big));
  EXPECT_EQ(output.status.code(), 7);
  EXPECT_EQ(output.stdout_bytes, "out\n");
  EXPECT_EQ(output.stderr_bytes, "err\n");
}

TEST(RunCaptured, ExitStatusesAndTheirDiagnosticForms) {
  const struct {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
    const char* diagnostic;
  } rows[] = {
      {"exit 0", 0, std::nullopt, "ExitStatus(ExitStatus(0))"},
      {"exit 3", 3, std::nullopt, "ExitStatus(ExitStatus(3))"},
      {"exit 255", 255, std::nullopt, "ExitStatus(ExitStatus(255))"},
      {"kill -KILL $$", std::nullopt, SIGKILL, "ExitStatus(signal: 9 (SIGKILL))"},
      {"kill -TERM $$", std::nullopt, SIGTERM, "ExitStatus(signal: 15 (SIGTERM))"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    const ExitStatus status = run(shell(row.script)).status;
    EXPECT_EQ(status.code(), row.code);
    EXPECT_EQ(status.signal(), row.signal);
    EXPECT_EQ(status.success(), row.code == 0);
    EXPECT_EQ(tally::debug(status), row.diagnostic);
  }
  // A signal's end has no code: the code read for a non-semver refusal is then -1.
  EXPECT_EQ(run(shell("kill -KILL $$")).status.code().value_or(-1), -1);
}

TEST(RunCaptured, CapturedBytesBecomeTextWithReplacements) {
  const auto output = run(shell(R"(printf 'f\377o'; printf '\303' >&2)"));
  EXPECT_EQ(output.stdout_bytes, "f\xFFo");
  EXPECT_EQ(output.stdout_text(), "f\xEF\xBF\xBDo");
  EXPECT_EQ(output.stderr_text(), "\xEF\xBF\xBD");
}

TEST(RunCaptured, AGrandchildHoldingThePipesStopsTheReadAfterTheGrace) {
  const auto started = std::chrono::steady_clock::now();
  const auto output = run(shell("sleep 30 & echo $!"), with_pipe_grace(200ms));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(output.status.success());
  EXPECT_TRUE(output.pipes_left_open);
  EXPECT_LT(took, 10s);
  const int grandchild = std::atoi(output.stdout_bytes.c_str());
  ASSERT_GT(grandchild, 0) << output.stdout_bytes;
  ::kill(grandchild, SIGKILL);
  EXPECT_FALSE(run(shell("echo quick")).pipes_left_open);
}

TEST(RunCaptured, TheTimeLimitStopsTheWholeGroupAndNamesLimitAndCommand) {
  const struct {
    const char* script;
  } rows[] = {{"sleep 30"}, {"trap '' TERM; sleep 30; sleep 30"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    const auto started = std::chrono::steady_clock::now();
    const auto output =
        run_captured(shell(row.script), with_time_limit(300ms, 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().what, run_error::kind::time_limit_exceeded);
    EXPECT_EQ(tally_debug(output.error()),
              std::string("TimeLimitExceeded { limit: \"300 ms\", set_by: "
                          "\"VERSION_CHANGELOG_TOOL_TIMEOUT\", command: \"/bin/sh -c ") +
                  row.script + "\" }");
  }
}

run_limits with_output_limit(std::size_t bytes) {
  run_limits limits;
  limits.output_limit = bytes;
  return limits;
}

TEST(RunCaptured, AStreamPastTheCapStopsTheToolAndNamesStreamAndCap) {
  const struct {
    const char* script;
    const char* stream;
  } rows[] = {{"yes", "stdout"}, {"yes >&2", "stderr"}, {"echo a; yes >&2", "stderr"},
              {"trap '' TERM; yes", "stdout"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    const auto started = std::chrono::steady_clock::now();
    const auto output = run_captured(shell(row.script), with_output_limit(std::size_t{1} << 20));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().what, run_error::kind::output_limit_exceeded);
    EXPECT_EQ(tally_debug(output.error()),
              std::string("OutputLimitExceeded { stream: \"") + row.stream +
                  "\", limit: \"1 MiB\", command: \"/bin/sh -c " + row.script + "\" }");
  }
}

TEST(RunCaptured, UpToTheCapEveryByteIsKept) {
  const auto output = run(shell("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"),
                          with_output_limit(std::size_t{1} << 20));
  EXPECT_TRUE(output.status.success());
  EXPECT_EQ(output.stdout_bytes, std::string(std::size_t{1} << 20, '\0'));
  EXPECT_EQ(output.stderr_bytes.size(), std::size_t{1} << 20);
  EXPECT_EQ(default_output_limit, std::size_t{64} << 20);
}

TEST(RunCaptured, TheTimeLimitVariableTakesWholeSeconds) {
  const char* old = std::getenv(time_limit_variable);
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv(time_limit_variable);
  EXPECT_EQ(limits_from_environment().value().time_limit, std::nullopt);
  for (const char* good : {"1", "5", "86400"}) {
    ::setenv(time_limit_variable, good, 1);
    EXPECT_EQ(limits_from_environment().value().time_limit, std::chrono::seconds(std::atoi(good)));
  }
  for (const char* bad : {"", "0", "-1", "+5", "5s", " 5", "1.5", "86401", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    ::setenv(time_limit_variable, bad, 1);
    const auto limits = limits_from_environment();
    ASSERT_FALSE(limits.has_value());
    EXPECT_EQ(limits.error().what, run_error::kind::invalid_time_limit);
    EXPECT_TRUE(tally_debug(limits.error()).contains(tally::debug_quoted(bad)));
  }
  if (saved) {
    ::setenv(time_limit_variable, saved->c_str(), 1);
  } else {
    ::unsetenv(time_limit_variable);
  }
}

TEST(RunCaptured, AProgramThatCannotStartIsASpawnError) {
  const auto output = run_captured(ToolCommand("/nonexistent/kiv", {"hook-idle"}), {});
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().what, run_error::kind::spawn);
  EXPECT_EQ(tally_debug(output.error()),
            "SpawnError { command: \"/nonexistent/kiv hook-idle\", code: 2, message: \"No such "
            "file or directory\" }");
}

// The line of /proc/self/status that starts with `key`, as the child saw it.
std::string status_line(const std::string& status, const std::string& key) {
  const auto at = status.find(key);
  return at == std::string::npos ? "" : status.substr(at, status.find('\n', at) - at);
}

TEST(RunCaptured, TheChildStartsCleanWhateverTheSuiteHolds) {
  // What the suite might hold when a case runs: an ignored signal, a blocked one, a
  // descriptor opened without close-on-exec.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGUSR1, SIG_IGN);
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 57);

  const auto status = run(ToolCommand("/bin/cat", {"/proc/self/status"})).stdout_bytes;
  const auto stat = run(ToolCommand("/bin/cat", {"/proc/self/stat"})).stdout_bytes;
  const auto fds = run(ToolCommand("/bin/ls", {"/proc/self/fd"})).stdout_bytes;

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGUSR1, SIG_DFL);
  ::close(leaked);

  // glibc's spawn leaves its two internal signals (32 and 33) ignored in every child it starts;
  // they are the C library's own business, not a disposition the suite passed on.
  constexpr unsigned long long glibc_internal = (1ULL << 31) | (1ULL << 32);
  const std::string ignored = status_line(status, "SigIgn:");
  ASSERT_FALSE(ignored.empty()) << status;
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & ~glibc_internal, 0U) << ignored;
  EXPECT_EQ(status_line(status, "SigBlk:"), "SigBlk:\t0000000000000000");
  // /proc/self/stat: pid (comm) state ppid pgrp ...: a group of its own means pgrp == pid.
  const std::string after_comm = stat.substr(stat.rfind(')') + 2);
  int ppid = 0;
  int pgrp = 0;
  char state = 0;
  ASSERT_EQ(std::sscanf(after_comm.c_str(), "%c %d %d", &state, &ppid, &pgrp), 3);
  EXPECT_EQ(pgrp, std::atoi(stat.c_str()));
  // ls sees its three pipes and the descriptor it opened to list the folder, nothing else.
  EXPECT_EQ(fds, "0\n1\n2\n3\n");
}

}  // namespace
}  // namespace version_changelog
