// Windows implementation of process.hpp: the environment and the command line read as
// UTF-16 and handed on as UTF-8.
#include "platform/process.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kiv::platform {
namespace {

// Converts between the system's UTF-16 and the UTF-8 used by the rest of the program. Variable
// lookups share wide_variable, which treats empty as unset; text_variable then converts the value,
// while path_variable keeps it wide. The arguments are split again from the wide command line,
// with argv as the fallback.
std::string utf8_of(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminator, so 1 is an empty text and 0 a failed conversion; both give an
  // empty string.
  if (size <= 1) return {};
  // A single "é" needs two bytes plus the terminator, so size is 3 and the string gets length 2.
  // The second call writes its closing zero onto the string's own terminator.
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide_of(const char* text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring out(static_cast<std::size_t>(size - 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  return out;
}

// The pointer refers to the runtime's environment storage, so callers copy the value at once
// instead of keeping it.
const wchar_t* wide_variable(const char* name) {
  const wchar_t* value = ::_wgetenv(wide_of(name).c_str());
  return value == nullptr || *value == L'\0' ? nullptr : value;
}

}  // namespace

std::optional<std::string> text_variable(const char* name) {
  const wchar_t* value = wide_variable(name);
  if (value == nullptr) return std::nullopt;
  return utf8_of(value);
}

std::optional<std::filesystem::path> path_variable(const char* name) {
  const wchar_t* value = wide_variable(name);
  if (value == nullptr) return std::nullopt;
  // Built directly from the wide text, because a detour through UTF-8 would damage names with
  // unpaired surrogates.
  return std::filesystem::path(value);
}

unsigned long process_number() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

void standard_streams_as_bytes() {
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
}

void survive_closed_stderr() {}  // no SIGPIPE: a write to a closed pipe fails, and that is all

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  // When the split fails or its count differs from argc, the two lists cannot be matched up, and
  // the runtime's arguments are used unconverted.
  if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(utf8_of(wide.get()[i]));
  return arguments;
}

int standard_input() { return 0; }

}  // namespace kiv::platform
