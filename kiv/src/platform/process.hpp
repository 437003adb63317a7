// What kiv takes from its process and the system around it, with one implementation per
// system: process.posix.cpp and process.win32.cpp, chosen by the build. Texts are UTF-8 on
// every system: Windows hands out its environment and command line as UTF-16, which is
// converted here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::platform {

// The value of the environment variable `name`; nothing when unset or empty.
std::optional<std::string> text_variable(const char* name);
// The same, as a path (on Windows read as UTF-16, so any name the system allows arrives).
std::optional<std::filesystem::path> path_variable(const char* name);

// The number of this process, for names no other process uses at the same moment.
unsigned long process_number();

// The standard streams carry bytes as they are: no newline translation, where the C
// runtime has one.
void standard_streams_as_bytes();

// A reader of stderr that went away does not end the process (SIGPIPE, where there is
// one): a failed write of a diagnostic is ignored instead.
void survive_closed_stderr();

// The program's arguments as UTF-8 texts, argv[0] first (Windows: from the wide command
// line, whatever the code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// The descriptor of standard input.
int standard_input();

}  // namespace kiv::platform
