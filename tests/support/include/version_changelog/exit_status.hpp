// How a tool process ended: with an exit code, or killed by a signal. Failure texts show it in
// its diagnostic form, ExitStatus(ExitStatus(N)) for exit code N.
#pragma once

#include <optional>
#include <string>

namespace version_changelog {

class ExitStatus {
 public:
  [[nodiscard]] static ExitStatus exited(int code) noexcept;
  [[nodiscard]] static ExitStatus killed_by(int signal, bool core_dumped = false) noexcept;
  // From a waitpid() status of a process that has ended.
  [[nodiscard]] static ExitStatus from_wait_status(int wait_status) noexcept;

  // Ended normally with exit code 0.
  [[nodiscard]] bool success() const noexcept { return code_ == 0; }
  // The exit code; absent when a signal ended the process.
  [[nodiscard]] std::optional<int> code() const noexcept { return code_; }
  // The signal that ended the process; absent when it exited.
  [[nodiscard]] std::optional<int> signal() const noexcept { return signal_; }
  [[nodiscard]] bool core_dumped() const noexcept { return core_dumped_; }

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  std::optional<int> code_;
  std::optional<int> signal_;
  bool core_dumped_ = false;
};

// ExitStatus(ExitStatus(1)) for exit code 1; for a process a signal ended, a form that says
// so and names the signal: ExitStatus(signal: 9 (SIGKILL)), with " (core dumped)" when it did.
[[nodiscard]] std::string tally_debug(const ExitStatus& status);

}  // namespace version_changelog
