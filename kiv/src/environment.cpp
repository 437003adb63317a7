// Environment lookup. Empty values count as unset, so that `QRN_HOME= kiv ...` falls back
// to HOME rather than to the current directory.
#include "kiv/environment.hpp"

#include "platform/process.hpp"

#ifndef KIV_VERSION
#error "KIV_VERSION must be defined by the build"
#endif

namespace kiv {

std::string_view built_in_version() { return KIV_VERSION; }

environment environment_from_process() {
  environment env;
  env.home = platform::path_variable("QRN_HOME");
  if (!env.home) env.home = platform::path_variable("HOME");
  env.plugin_root = platform::path_variable("CLAUDE_PLUGIN_ROOT");
  env.running_version =
      platform::text_variable("QRN_OVERRIDE_PKG_VERSION").value_or(std::string(built_in_version()));
  const auto guard = platform::text_variable("KIV_ECHO_COMMUNE");
  env.echo_commune_child = guard.has_value() && *guard == "1";
  return env;
}

}  // namespace kiv
