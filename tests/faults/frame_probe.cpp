// frame_probe: a preloaded library that lets the fault table watch the suite's environment
// from outside. Every setenv, unsetenv and putenv of QRN_HOME, CLAUDE_PLUGIN_ROOT or
// QRN_OVERRIDE_PKG_VERSION is passed on to the C library and then logged, one line per call,
// to the file named by FRAME_PROBE_LOG: "NS PID TID set NAME=VALUE" or "NS PID TID unset NAME"
// (NS from CLOCK_MONOTONIC, the clock the fault tool stamps its runs with).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool watched(const char* name, std::size_t length) {
  static constexpr const char* names[] = {"QRN_HOME", "CLAUDE_PLUGIN_ROOT",
                                          "QRN_OVERRIDE_PKG_VERSION"};
  for (const char* candidate : names) {
    if (std::strlen(candidate) == length && std::strncmp(candidate, name, length) == 0) return true;
  }
  return false;
}

// One line, one write, O_APPEND: lines of concurrent callers never interleave.
void log_call(const char* verb, const char* name, std::size_t name_length, const char* value) {
  const char* path = std::getenv("FRAME_PROBE_LOG");
  if (path == nullptr || !watched(name, name_length)) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[8192];
  const int n = std::snprintf(line, sizeof line, "%lld%09ld %ld %ld %s %.*s%s%s\n",
                              static_cast<long long>(now.tv_sec), now.tv_nsec,
                              static_cast<long>(getpid()), static_cast<long>(syscall(SYS_gettid)), verb,
                              static_cast<int>(name_length), name, value != nullptr ? "=" : "",
                              value != nullptr ? value : "");
  if (n <= 0) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::size_t size = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n)
                                                                      : sizeof line - 1;
  [[maybe_unused]] const ssize_t written = write(fd, line, size);
  close(fd);
}

template <class Function>
Function next_symbol(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) {
  static const auto real = next_symbol<int (*)(const char*, const char*, int)>("setenv");
  const int rc = real(name, value, overwrite);
  if (rc == 0) log_call("set", name, std::strlen(name), getenv(name));
  return rc;
}

int unsetenv(const char* name) {
  static const auto real = next_symbol<int (*)(const char*)>("unsetenv");
  const int rc = real(name);
  if (rc == 0) log_call("unset", name, std::strlen(name), nullptr);
  return rc;
}

int putenv(char* entry) {
  static const auto real = next_symbol<int (*)(char*)>("putenv");
  const int rc = real(entry);
  if (rc == 0) {
    const char* equals = std::strchr(entry, '=');
    if (equals != nullptr) {
      log_call("set", entry, static_cast<std::size_t>(equals - entry), equals + 1);
    } else {
      log_call("unset", entry, std::strlen(entry), nullptr);
    }
  }
  return rc;
}

}  // extern "C"
