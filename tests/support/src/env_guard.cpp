// EnvGuard: save, set and restore the suite's three environment variables with
// getenv/setenv/unsetenv. Callers serialise on ENV_LOCK; nothing else changes the
// environment while cases run.
#include "version_changelog/env_guard.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "tally/check.hpp"
#include "tally/debug.hpp"

namespace version_changelog {
namespace {

std::string system_error_text(int errno_value) {
  return fmt::format("{} (errno {})", std::strerror(errno_value), errno_value);
}

}  // namespace

EnvGuard::EnvGuard(const std::filesystem::path& home, const std::filesystem::path& plugin_root,
                   std::optional<std::string_view> version, std::source_location where) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (const char* value = std::getenv(names[i])) saved_[i] = std::string(value);
  }
  const std::array<std::optional<std::string>, 3> wanted{
      home.native(), plugin_root.native(),
      version ? std::optional<std::string>(*version) : std::nullopt};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool ok = wanted[i] ? ::setenv(names[i], wanted[i]->c_str(), 1) == 0
                              : ::unsetenv(names[i]) == 0;
    if (ok) continue;
    const int error = errno;
    restore();  // the destructor will not run for a guard that was never constructed
    if (wanted[i]) {
      tally::fail(fmt::format("failed to set environment variable `{}` to `{}`: {}",
                              tally::debug_quoted(names[i]), tally::debug_quoted(*wanted[i]),
                              system_error_text(error)),
                  where);
    }
    tally::fail(fmt::format("failed to remove environment variable `{}`: {}",
                            tally::debug_quoted(names[i]), system_error_text(error)),
                where);
  }
}

EnvGuard::~EnvGuard() { restore(); }

void EnvGuard::restore() noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (saved_[i]) {
      ::setenv(names[i], saved_[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

}  // namespace version_changelog
