// Output from inside a case. While a case runs with capture on, what its thread writes here,
// and to std::cout, std::cerr and std::clog, goes into the case's capture instead of the
// console; with capture off, or outside any case, it goes straight through.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace tally {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  write_stdout(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void eprint(fmt::format_string<Args...> format, Args&&... args) {
  write_stderr(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tally
