// Running a ToolCommand to its end with its standard input fed from the payload and its
// standard output and error captured, and what such a run yields. The child gets three pipes
// and nothing else of the suite: default signal handling, an empty signal mask, its own
// process group, no other descriptor. Each stream is held once, as bytes, up to a cap: a tool
// that writes without end is stopped there instead of eating the machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "version_changelog/exit_status.hpp"
#include "version_changelog/run_trace.hpp"
#include "version_changelog/tool_command.hpp"

namespace version_changelog {

struct ToolOutput {
  ExitStatus status;
  std::string stdout_bytes;  // everything the child wrote, start to end
  std::string stderr_bytes;
  // The tool ended but something it started kept a pipe open past the grace period, so
  // reading stopped there; the streams hold what arrived until then.
  bool pipes_left_open = false;
  // With VERSION_CHANGELOG_VERBOSE set: the run described, for the output of a failing case.
  run_trace trace;

  // The captured bytes as text (UTF-8, invalid sequences replaced by U+FFFD, not trimmed).
  // Valid UTF-8 is its own text, so the bytes themselves come back and a large output is not
  // held twice; otherwise the first call decodes and keeps the result.
  [[nodiscard]] const std::string& stdout_text() const;
  [[nodiscard]] const std::string& stderr_text() const;

 private:
  mutable std::optional<std::string> stdout_decoded_;
  mutable std::optional<std::string> stderr_decoded_;
};

// The variable that sets a time limit for each tool run, in whole seconds. Unset: no limit.
inline constexpr const char* time_limit_variable = "VERSION_CHANGELOG_TOOL_TIMEOUT";

// The most a run holds of each stream the tool writes: 64 MiB. A tool that writes more is
// stopped (its process group is killed) and the run fails naming the stream and the cap.
inline constexpr std::size_t default_output_limit = std::size_t{64} << 20;

struct run_limits {
  // Without a limit a run waits for the tool as long as it takes.
  std::optional<std::chrono::milliseconds> time_limit;
  // After the limit: SIGTERM to the tool's process group, this long to end, then SIGKILL.
  std::chrono::milliseconds kill_grace{2000};
  // After the tool has ended: how long to keep reading pipes that a process it started holds.
  std::chrono::milliseconds pipe_grace{1000};
  // The most bytes held of stdout, and of stderr.
  std::size_t output_limit = default_output_limit;
  // Keep a trace of the run (VERSION_CHANGELOG_VERBOSE).
  bool verbose = false;
};

struct run_error {
  enum class kind : std::uint8_t {
    setup,                // pipes or spawn attributes could not be made
    spawn,                // the program could not be started
    wait,                 // the child could not be waited for
    invalid_time_limit,   // the time-limit variable holds no whole number of seconds > 0
    time_limit_exceeded,  // the tool outlived the time limit and was killed
    output_limit_exceeded,  // the tool wrote more than the cap on one stream and was killed
  };
  kind what = kind::spawn;
  std::string command;  // the command as displayed; for invalid_time_limit, the bad value
  std::error_code code;
  std::chrono::milliseconds limit{};
  std::string_view stream{};     // output_limit_exceeded: "stdout" or "stderr"
  std::size_t output_limit = 0;  // output_limit_exceeded: the cap in bytes
  // With VERSION_CHANGELOG_VERBOSE set, for a run that started: what it was until it ended.
  run_trace trace{};
};

// SpawnError { command: "...", code: 2, message: "..." },
// TimeLimitExceeded { limit: "5 s", set_by: "VERSION_CHANGELOG_TOOL_TIMEOUT", command: "..." },
// OutputLimitExceeded { stream: "stdout", limit: "64 MiB", command: "..." }, ...
[[nodiscard]] std::string tally_debug(const run_error& error);

// The limits the suite's environment asks for (the time-limit variable, the verbose variable),
// or the error for an unusable value. Reads the process environment: call with ENV_LOCK held.
[[nodiscard]] std::expected<run_limits, run_error> limits_from_environment();

// Runs `command` to its end: writes the payload (or nothing) and closes the child's input,
// drains stdout and stderr at the same time, waits for the child. A child that stops reading
// or exits early does not make the run fail. When `pipes_left_open` comes back set, a note
// saying so has been written to the case's output.
// Precondition: the caller holds ENV_LOCK (the child inherits the process environment).
// Ignores SIGPIPE in the suite's process from the first call on: a write into a pipe whose
// reader has gone then fails with EPIPE, which ends the payload.
[[nodiscard]] std::expected<ToolOutput, run_error> run_captured(const ToolCommand& command,
                                                                const run_limits& limits);
// The same with limits_from_environment().
[[nodiscard]] std::expected<ToolOutput, run_error> run_captured(const ToolCommand& command);

}  // namespace version_changelog
