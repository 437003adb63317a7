// What a tool run was, for someone reading a failed case: the command with the environment
// changes the suite made, the exit status, and the head of each stream. It is rendered only
// when VERSION_CHANGELOG_VERBOSE asks for it, and written to the case's output only when the
// case fails while the trace is still held, so that it lands just before the failed-check
// report and a passing case shows nothing more than before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "version_changelog/tool_command.hpp"

namespace version_changelog {

// Set to a value other than "" or "0", it makes every tool run keep a trace.
inline constexpr const char* verbose_variable = "VERSION_CHANGELOG_VERBOSE";
// How much of each stream (and of the payload) a trace shows.
inline constexpr std::size_t trace_stream_bytes = 4096;

class run_trace {
 public:
  run_trace() = default;
  explicit run_trace(std::string text);
  // A copy is a separate trace: both would be written if both were dropped by one failure.
  run_trace(const run_trace& other);
  run_trace& operator=(const run_trace& other);
  run_trace(run_trace&& other) noexcept;
  run_trace& operator=(run_trace&& other) noexcept;
  // Writes the text to the case's output when a failure is passing through.
  ~run_trace();

  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  // Failures already in flight when the trace was made; one more at its end means the case
  // is failing.
  int failures_in_flight_ = 0;
};

// The trace text of a run of `command`. `ending` is how it ended ("ExitStatus(ExitStatus(3))",
// or the error that ended it); the streams are shown up to trace_stream_bytes each.
[[nodiscard]] std::string render_run_trace(const ToolCommand& command, std::string_view ending,
                                           std::string_view stdout_bytes,
                                           std::string_view stderr_bytes);

// Whether the suite's environment asks for traces. Reads the process environment.
[[nodiscard]] bool verbose_from_environment();

}  // namespace version_changelog
