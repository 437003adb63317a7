// A prepared run of a built program: where it is, its arguments, the changes to the
// environment it inherits, and the bytes for its standard input. `locate_tool` finds the
// program the way the build lays it out; `hook_idle_command` is the run of every idle-hook case.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "version_changelog/io_error.hpp"

namespace version_changelog {

// One change to the inherited environment: set `name` to `value`, or remove it.
struct env_change {
  std::string name;
  std::optional<std::string> value;  // nullopt: remove
  friend bool operator==(const env_change&, const env_change&) = default;
};

class ToolCommand {
 public:
  // `program` is started with `leading_args` before the arguments added later.
  explicit ToolCommand(std::string program, std::vector<std::string> leading_args = {});

  ToolCommand& arg(std::string_view value);
  // Changes apply in order on a copy of the suite's environment; for a name changed more than
  // once, the last change holds.
  ToolCommand& env(std::string_view name, std::string_view value);
  ToolCommand& env_remove(std::string_view name);
  // Bytes written to the child's standard input, then end of input; replaces an earlier payload.
  ToolCommand& payload(std::string_view bytes);

  [[nodiscard]] const std::string& program() const noexcept { return program_; }
  // Leading arguments, then the added ones; without the program itself.
  [[nodiscard]] const std::vector<std::string>& args() const noexcept { return args_; }
  [[nodiscard]] const std::vector<env_change>& env_changes() const noexcept { return env_; }
  [[nodiscard]] const std::optional<std::string>& stdin_payload() const noexcept { return payload_; }

  // The child's environment: `base` ("NAME=value" entries) with the changes applied.
  [[nodiscard]] std::vector<std::string> child_environment(
      const std::vector<std::string>& base) const;
  // Program and arguments joined by blanks, for messages.
  [[nodiscard]] std::string display() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<env_change> env_;
  std::optional<std::string> payload_;
};

// The variable that names a built program's path: "TALLY_BIN_EXE_" + name.
[[nodiscard]] std::string program_path_variable(std::string_view name);

// A command for the built program `name`: the path in TALLY_BIN_EXE_<name> when set, else
// `name` beside the running executable (beside its parent when it sits in a "deps" folder).
// When the variable is unset and nothing is beside the executable, the case fails at `where`
// with a message that lists the programs whose variables are set, or a hint when none are.
// A path that is not an existing file (or, without a run wrapper, not executable) yields an
// io_error naming it. With TALLY_RUNNER set, its words (split at single blanks) become the
// program and leading arguments and the tool's path follows them.
// Reads the process environment: call with ENV_LOCK held.
[[nodiscard]] std::expected<ToolCommand, io_error> locate_tool(
    std::string_view name, std::source_location where = std::source_location::current());

// `kiv hook-idle` for a case whose sandbox is `home`: QRN_HOME, CLAUDE_PLUGIN_ROOT, HOME and
// USERPROFILE set to `home`, QRN_OVERRIDE_PKG_VERSION to `version`, QRN_TRAMPOLINE_GUARD to
// "1", and KIV_ECHO_COMMUNE, KIV_SESSION_ID, KIV_HANDOFF_CHILD, KIV_SKIP_RESUME removed.
// Ends the case at `where` with "kiv binary must be built: <error>" when kiv is not found.
[[nodiscard]] ToolCommand hook_idle_command(
    const std::filesystem::path& home, std::string_view version,
    std::source_location where = std::source_location::current());

}  // namespace version_changelog
