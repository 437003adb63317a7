// kiv's messages on standard error: one line per problem, "kiv <command>: <message>".
// Text that came from outside (paths, parser messages quoting input) is made printable
// first, so a hostile payload cannot put control sequences on the user's terminal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kiv {

// `text` with every byte outside printable ASCII, and every line break, shown as '?'.
std::string printable(std::string_view text);

// Writes "kiv <command>: <message>\n" to `sink` and flushes it.
void report(std::FILE* sink, std::string_view command, std::string_view message);

}  // namespace kiv
