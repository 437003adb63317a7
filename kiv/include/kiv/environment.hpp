// What kiv takes from its process environment, read once at start-up.
//
//   QRN_HOME                  home H; falls back to HOME when unset or empty
//   CLAUDE_PLUGIN_ROOT        install directory holding CHANGELOG.md
//   QRN_OVERRIDE_PKG_VERSION  the version to run as, instead of the built-in one
//   KIV_ECHO_COMMUNE          "1" inside an echo-commune child: hook-idle does nothing
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// The version this build of kiv reports and runs as by default.
std::string_view built_in_version();

struct environment {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> plugin_root;
  std::string running_version;
  bool echo_commune_child = false;
};

// Reads the variables above from the process environment. Not thread-safe against
// concurrent setenv (like getenv itself).
environment environment_from_process();

}  // namespace kiv
