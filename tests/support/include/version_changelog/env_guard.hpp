// The three variables of the suite's own environment that every case points at its sandbox
// and at the version under test. The guard saves them, sets them, and puts them back when the
// case ends; a tool started while it lives inherits what it set.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace version_changelog {

class EnvGuard {
 public:
  // The variables the guard owns, in the order they are saved, set and restored.
  static constexpr std::array<const char*, 3> names{"QRN_HOME", "CLAUDE_PLUGIN_ROOT",
                                                    "QRN_OVERRIDE_PKG_VERSION"};

  // Saves the three variables, then sets QRN_HOME to `home`, CLAUDE_PLUGIN_ROOT to
  // `plugin_root`, and QRN_OVERRIDE_PKG_VERSION to `version`, or removes it when there is
  // none. A variable the system refuses to set or remove fails the case at `where`, after
  // the variables already changed have been put back.
  // Precondition: the caller holds ENV_LOCK for the guard's whole life.
  EnvGuard(const std::filesystem::path& home, const std::filesystem::path& plugin_root,
           std::optional<std::string_view> version,
           std::source_location where = std::source_location::current());
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  // Restores each variable to its saved bytes, or removes it if it was unset.
  ~EnvGuard();

 private:
  void restore() noexcept;

  // The exact bytes each variable held, also when they are not valid UTF-8, so that such a
  // value is put back instead of being lost.
  std::array<std::optional<std::string>, 3> saved_;
};

}  // namespace version_changelog
