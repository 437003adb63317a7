// ExitStatus construction from wait statuses and its diagnostic form.
#include "version_changelog/exit_status.hpp"

#include <cstring>

#include <fmt/format.h>
#include <sys/wait.h>

namespace version_changelog {

// Turns a wait status into either an exit code or a signal with its core-dump flag, and renders
// the result for messages. Each factory sets only its own fields, so tally_debug tells the two
// cases apart by whether a code is present.
ExitStatus ExitStatus::exited(int code) noexcept {
  ExitStatus status;
  status.code_ = code;
  return status;
}

ExitStatus ExitStatus::killed_by(int signal, bool core_dumped) noexcept {
  ExitStatus status;
  status.signal_ = signal;
  status.core_dumped_ = core_dumped;
  return status;
}

ExitStatus ExitStatus::from_wait_status(int wait_status) noexcept {
  // Tested first because WEXITSTATUS is meaningful only after a normal exit.
  if (WIFSIGNALED(wait_status)) return killed_by(WTERMSIG(wait_status), WCOREDUMP(wait_status));
  return exited(WEXITSTATUS(wait_status));
}

std::string tally_debug(const ExitStatus& status) {
  if (const auto code = status.code()) return fmt::format("ExitStatus(ExitStatus({}))", *code);
  const int signal = status.signal().value_or(0);
  // Yields the name without its prefix, such as "KILL" for 9, or null for an unknown number.
  const char* abbrev = ::sigabbrev_np(signal);
  return fmt::format("ExitStatus(signal: {} ({}){})", signal,
                     abbrev != nullptr ? fmt::format("SIG{}", abbrev) : std::string("unknown"),
                     status.core_dumped() ? " (core dumped)" : "");
}

}  // namespace version_changelog
