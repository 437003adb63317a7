// ToolCommand, locate_tool and hook_idle_command. The program-path variables come from the
// build (ctest sets TALLY_BIN_EXE_kiv); run by hand, the suite finds kiv beside itself,
// because every program of the build lands in one bin folder.
#include "version_changelog/tool_command.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "tally/check.hpp"
#include "tally/debug.hpp"

extern char** environ;  // NOLINT: POSIX declares it nowhere in a header

namespace version_changelog {
namespace {

constexpr std::string_view program_path_prefix = "TALLY_BIN_EXE_";
constexpr const char* run_wrapper_variable = "TALLY_RUNNER";

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Names of the programs whose path variables are set, sorted.
std::vector<std::string> programs_with_path_variables() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view name = name_of(*entry);
    if (name.starts_with(program_path_prefix) && name.size() > program_path_prefix.size()) {
      names.emplace_back(name.substr(program_path_prefix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The folder of the running executable, or its parent when that folder is called "deps".
std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  std::filesystem::path folder = self.parent_path();
  if (folder.filename() == "deps") folder = folder.parent_path();
  return folder;
}

[[noreturn]] void fail_unset_variable(std::string_view name, std::source_location where) {
  const std::string variable = program_path_variable(name);
  const std::vector<std::string> others = programs_with_path_variables();
  std::string message = fmt::format(
      "environment variable `{}` is not set, and no `{}` stands beside this executable", variable,
      name);
  if (others.empty()) {
    message +=
        "; hint: TALLY_BIN_EXE_<name> variables are only set for suites that drive a built "
        "program from outside";
  } else {
    std::vector<std::string> quoted;
    quoted.reserve(others.size());
    for (const auto& other : others) quoted.push_back(fmt::format("\"{}\"", other));
    message += fmt::format("; program paths are set for: {}", fmt::join(quoted, ", "));
  }
  tally::fail(std::move(message), where);
}

// The run wrapper's words: split at every single blank, as written.
std::vector<std::string> split_at_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = text.find(' ', start);
    words.emplace_back(text.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return words;
}

}  // namespace

ToolCommand::ToolCommand(std::string program, std::vector<std::string> leading_args)
    : program_(std::move(program)), args_(std::move(leading_args)) {}

ToolCommand& ToolCommand::arg(std::string_view value) {
  args_.emplace_back(value);
  return *this;
}

ToolCommand& ToolCommand::env(std::string_view name, std::string_view value) {
  env_.push_back(env_change{std::string(name), std::string(value)});
  return *this;
}

ToolCommand& ToolCommand::env_remove(std::string_view name) {
  env_.push_back(env_change{std::string(name), std::nullopt});
  return *this;
}

ToolCommand& ToolCommand::payload(std::string_view bytes) {
  payload_ = std::string(bytes);
  return *this;
}

std::vector<std::string> ToolCommand::child_environment(const std::vector<std::string>& base) const {
  std::vector<std::string> result = base;
  for (const env_change& change : env_) {
    std::erase_if(result, [&](const std::string& entry) { return name_of(entry) == change.name; });
    if (change.value) result.push_back(change.name + "=" + *change.value);
  }
  return result;
}

std::string ToolCommand::display() const {
  std::string text = program_;
  for (const auto& argument : args_) {
    text.push_back(' ');
    text += argument;
  }
  return text;
}

std::string program_path_variable(std::string_view name) {
  return std::string(program_path_prefix) + std::string(name);
}

std::expected<ToolCommand, io_error> locate_tool(std::string_view name,
                                                 std::source_location where) {
  std::filesystem::path path;
  if (const char* value = std::getenv(program_path_variable(name).c_str())) {
    path = value;
  } else {
    const auto folder = executable_folder();
    std::error_code ec;
    if (!folder || !std::filesystem::is_regular_file(*folder / name, ec)) {
      fail_unset_variable(name, where);
    }
    path = *folder / name;
  }

  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    return std::unexpected(io_error::from_errno("locate program", path, ENOENT));
  }
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(io_error::from_errno("locate program", path, EISDIR));
  }
  // The child gets the path as it is started, whatever its current directory.
  path = std::filesystem::absolute(path, ec);

  const char* wrapper = std::getenv(run_wrapper_variable);
  // An existing file that cannot be executed is found here and refused when it is started,
  // so the case reports it as a failed start that names the command.
  if (wrapper == nullptr || *wrapper == '\0') return ToolCommand(path.native());
  std::vector<std::string> words = split_at_blanks(wrapper);
  std::string program = std::move(words.front());
  words.erase(words.begin());
  words.push_back(path.native());
  return ToolCommand(std::move(program), std::move(words));
}

ToolCommand hook_idle_command(const std::filesystem::path& home, std::string_view version,
                              std::source_location where) {
  ToolCommand command = tally::expect(locate_tool("kiv", where), "kiv binary must be built", where);
  command.arg("hook-idle")
      .env("QRN_HOME", home.native())
      .env("CLAUDE_PLUGIN_ROOT", home.native())
      .env("HOME", home.native())
      .env("USERPROFILE", home.native())
      .env("QRN_OVERRIDE_PKG_VERSION", version)
      .env("QRN_TRAMPOLINE_GUARD", "1")
      .env_remove("KIV_ECHO_COMMUNE")
      .env_remove("KIV_SESSION_ID")
      .env_remove("KIV_HANDOFF_CHILD")
      .env_remove("KIV_SKIP_RESUME");
  return command;
}

}  // namespace version_changelog
