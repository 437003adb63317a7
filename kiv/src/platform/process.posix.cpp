// POSIX implementation of process.hpp.
#include "platform/process.hpp"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace kiv::platform {

// Answers questions about the process straight from the C library, with no conversion, since texts
// and paths are plain bytes here. path_variable builds on text_variable, so both treat an empty
// variable as unset.
std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> path_variable(const char* name) {
  auto value = text_variable(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

unsigned long process_number() { return static_cast<unsigned long>(::getpid()); }

void standard_streams_as_bytes() {}

// The setting holds for the whole process, so a write to any closed pipe then fails with EPIPE
// instead of ending it.
void survive_closed_stderr() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

int standard_input() { return STDIN_FILENO; }

}  // namespace kiv::platform
