// Windows implementation of the parts of process.hpp that every run uses: owned descriptors
// of the C runtime, the temporary file that holds captured output, whole writes and reads at
// an offset, the names of the few signals the C runtime knows, and the signal watch, fed by
// the console's events. The supervised engine's parts (pipes to workers, shared memory,
// starting workers) come with the Windows engine.
#include "platform/process.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/win32_text.hpp"

namespace tally::detail {

void close_descriptor(int fd) noexcept { ::_close(fd); }

namespace {

std::wstring temp_directory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  return n == 0 || n > MAX_PATH ? std::wstring(L".\\") : std::wstring(buffer, n);
}

}  // namespace

unique_fd make_capture_file() {
  static std::atomic<unsigned> counter{0};
  const std::wstring directory = temp_directory();
  constexpr int attempts = 16;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::wstring path =
        directory + wide(fmt::format("tally-{}-{}-{}.tmp", ::GetCurrentProcessId(), counter++,
                                     ::GetTickCount64()));
    // Deleted when its last descriptor closes: nothing is left behind, whatever ends the run.
    const int fd = ::_wopen(path.c_str(),
                            _O_RDWR | _O_APPEND | _O_CREAT | _O_EXCL | _O_TEMPORARY | _O_BINARY |
                                _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd >= 0) return unique_fd(fd);
    if (errno != EEXIST) break;
  }
  throw supervision_error(errno, std::generic_category(), "create the capture file");
}

std::size_t file_size(int fd) noexcept {
  const long long size = ::_filelengthi64(fd);
  return size < 0 ? 0 : static_cast<std::size_t>(size);
}

void read_at(int fd, std::size_t offset, std::size_t length, std::string& out) {
  // The file is opened for appending, so moving its position never moves where writes land.
  if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return;
  const std::size_t start = out.size();
  out.resize(start + length);
  std::size_t got = 0;
  while (got < length) {
    const std::size_t left = length - got;
    const int n = ::_read(fd, out.data() + start + got,
                          left > INT_MAX ? INT_MAX : static_cast<unsigned>(left));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(start + got);
}

bool write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const int n = ::_write(fd, data, size > INT_MAX ? INT_MAX : static_cast<unsigned>(size));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGTERM:
      return "SIGTERM";
    case SIGBREAK:
      return "SIGBREAK";
    case SIGABRT:
      return "SIGABRT";
    default:
      return fmt::format("signal {}", signal);
  }
}

std::string describe_signal(int signal) {
  const std::string name = signal_name(signal);
  if (name.starts_with("signal ")) return name;
  return fmt::format("signal {} ({})", signal, name);
}

namespace {

// The write end of the live watch's pipe, for the console's handler, which runs on a thread
// of its own.
std::atomic<int> watch_write_fd{-1};

BOOL WINAPI on_console_event(DWORD event) {
  const int fd = watch_write_fd.load();
  if (fd < 0) return FALSE;
  const unsigned char signal = event == CTRL_C_EVENT       ? SIGINT
                               : event == CTRL_BREAK_EVENT ? SIGBREAK
                                                           : SIGTERM;
  ::_write(fd, &signal, 1);
  return TRUE;  // handled: the process goes on and writes its report
}

}  // namespace

signal_watch::signal_watch() {
  int fds[2];
  if (::_pipe(fds, 256, _O_BINARY | _O_NOINHERIT) != 0) {
    throw supervision_error(errno, std::generic_category(), "pipe");
  }
  pipe_.read = unique_fd(fds[0]);
  pipe_.write = unique_fd(fds[1]);
  watch_write_fd.store(fds[1]);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

signal_watch::~signal_watch() {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  watch_write_fd.store(-1);
}

int signal_watch::drain(bool& child_changed) noexcept {
  child_changed = false;
  int first = 0;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(pipe_.read.get()));
  DWORD waiting = 0;
  while (::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) != 0 && waiting > 0) {
    unsigned char signals[64];
    const int n = ::_read(pipe_.read.get(), signals, waiting < sizeof signals ? waiting : 64);
    if (n <= 0) break;
    if (first == 0) first = signals[0];
  }
  return first;
}

void signal_watch::restore_interrupt_defaults() noexcept {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
}

}  // namespace tally::detail
