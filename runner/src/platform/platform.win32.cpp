// Windows implementation of the runner's platform services: the C runtime's descriptors and
// the system's calls, wide at the boundary.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fmt/format.h>

#include "platform/win32_text.hpp"

namespace tally::detail {

void name_current_thread(std::string_view name) noexcept {
  // SetThreadDescription is newer than some systems the program may meet: looked up, not linked.
  using describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<describe>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  try {
    set_description(::GetCurrentThread(), wide(name).c_str());
  } catch (...) {
  }
}

bool stdout_is_terminal() noexcept { return ::_isatty(1) != 0; }

std::string program_name_of(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  std::string name(separator == std::string_view::npos ? path : path.substr(separator + 1));
  if (name.size() > 4) {
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (suffix == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

std::string host_name() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (::GetComputerNameW(buffer, &size) == 0) return "localhost";
  return narrow(std::wstring_view(buffer, size));
}

expected<void, std::string> touch_file(std::string_view path) {
  const std::string name(path);
  const int fd = ::_wopen(wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_NOINHERIT | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return unexpected(
        fmt::format("cannot create {}: {}", name, std::generic_category().message(errno)));
  }
  const int updated = ::_futime(fd, nullptr);
  const int error = errno;
  ::_close(fd);
  if (updated != 0) {
    return unexpected(
        fmt::format("cannot touch {}: {}", name, std::generic_category().message(error)));
  }
  return {};
}

void secure_standard_descriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1) continue;
    const int null = ::_open("NUL", _O_RDONLY | _O_BINARY);
    if (null >= 0 && null != fd) {
      ::_dup2(null, fd);
      ::_close(null);
    }
  }
  // Reports are bytes, the same on every system: no "\r\n" for "\n".
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
}

// Windows has no SIGPIPE: a write to a closed pipe fails with EPIPE already.
ignore_broken_pipe::ignore_broken_pipe() noexcept : previous_(nullptr) {}
ignore_broken_pipe::~ignore_broken_pipe() = default;

}  // namespace tally::detail
