// Environment lookup. Empty values count as unset, so that `QRN_HOME= kiv ...` falls back
// to HOME rather than to the current directory.
#include "kiv/environment.hpp"

#include <cstdlib>

#ifndef KIV_VERSION
#error "KIV_VERSION must be defined by the build"
#endif

namespace kiv {
namespace {

std::optional<std::string> non_empty(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string_view built_in_version() { return KIV_VERSION; }

environment environment_from_process() {
  environment env;
  if (auto home = non_empty("QRN_HOME")) {
    env.home = std::filesystem::path(*home);
  } else if (auto fallback = non_empty("HOME")) {
    env.home = std::filesystem::path(*fallback);
  }
  if (auto root = non_empty("CLAUDE_PLUGIN_ROOT")) env.plugin_root = std::filesystem::path(*root);
  env.running_version = non_empty("QRN_OVERRIDE_PKG_VERSION").value_or(std::string(built_in_version()));
  const auto guard = non_empty("KIV_ECHO_COMMUNE");
  env.echo_commune_child = guard.has_value() && *guard == "1";
  return env;
}

}  // namespace kiv
