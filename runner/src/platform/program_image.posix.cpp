// Re-executing the running program with posix_spawn, which creates the child without
// copying the parent's threads' state (glibc uses a vfork-like clone), so it is safe in a
// process whose other threads hold locks. The executable is found through /proc/self/exe
// where Linux offers it (right even after a chdir, or when argv[0] is a bare name).
#include "platform/program_image.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/proc_stat.hpp"
#include "platform/process.hpp"

extern char** environ;  // NOLINT: the process's environment, as POSIX declares it

namespace tally::detail {
namespace {

// Frees the spawn attributes and file actions whatever happens between their making and use.
class spawn_setup {
 public:
  spawn_setup() {
    if (const int error = ::posix_spawnattr_init(&attributes_); error != 0) fail(error, "init");
    if (const int error = ::posix_spawn_file_actions_init(&actions_); error != 0) {
      ::posix_spawnattr_destroy(&attributes_);
      fail(error, "file actions");
    }
  }
  ~spawn_setup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;

  posix_spawnattr_t* attributes() noexcept { return &attributes_; }
  posix_spawn_file_actions_t* actions() noexcept { return &actions_; }

  [[noreturn]] static void fail(int error, const char* what) {
    throw supervision_error(error, std::generic_category(),
                            std::string("posix_spawn of a worker (") + what + ")");
  }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
};

std::string executable_path(std::span<const std::string> arguments) {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
    // A program replaced on disk while it runs shows " (deleted)": its old image is still
    // reachable through the link itself.
    const std::string_view path(buffer, static_cast<std::size_t>(n));
    if (path.ends_with(" (deleted)")) return "/proc/self/exe";
    return std::string(path);
  }
  return arguments.empty() ? std::string() : arguments.front();
}

}  // namespace

std::optional<std::size_t> running_threads() noexcept {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const auto fields = parse_proc_stat(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (!fields || fields->threads <= 0) return std::nullopt;
  return static_cast<std::size_t>(fields->threads);
}

int spawn_program_again(std::span<const std::string> arguments, std::string_view marker,
                        std::span<const int> handed) {
  const std::string path = executable_path(arguments);
  if (path.empty()) spawn_setup::fail(ENOENT, "no path to the running program");

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const std::string_view name = marker.substr(0, marker.find('=') + 1);
  std::string marker_text(marker);
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, name.data(), name.size()) != 0) envp.push_back(*e);
  }
  envp.push_back(marker_text.data());
  envp.push_back(nullptr);

  spawn_setup setup;
  sigset_t none;
  sigemptyset(&none);
  // Caught signals return to their default at the exec (and glibc's spawn resets them in the
  // child before it); ignored ones stay ignored, as the program inherited them.
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK;
  int error = ::posix_spawnattr_setpgroup(setup.attributes(), 0);
  if (error == 0) error = ::posix_spawnattr_setsigmask(setup.attributes(), &none);
  if (error == 0) error = ::posix_spawnattr_setflags(setup.attributes(), flags);
  if (error != 0) spawn_setup::fail(error, "attributes");
  for (const int fd : handed) {
    // A dup2 onto itself clears close-on-exec in the child alone.
    if (fd < 0) continue;
    if (const int e = ::posix_spawn_file_actions_adddup2(setup.actions(), fd, fd); e != 0) {
      spawn_setup::fail(e, "file actions");
    }
  }
  pid_t pid = -1;
  error = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv.data(),
                        envp.data());
  if (error != 0) spawn_setup::fail(error, path.c_str());
  return pid;
}

}  // namespace tally::detail
