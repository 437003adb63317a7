// The platform side of running a tool: a child process on three fresh pipes, and the calls
// that watch, signal and reap it. run_captured builds its exchange on top of this.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "version_changelog/file_io.hpp"

namespace version_changelog::detail {

// A started child and the suite's ends of its pipes. The suite's ends are non-blocking and
// close-on-exec; the child's ends are closed in the suite once the child is running.
struct spawned_child {
  pid_t pid = -1;
  unique_fd stdin_write;
  unique_fd stdout_read;
  unique_fd stderr_read;
  unique_fd exit_watch;  // readable once the child has ended; empty where unsupported
};

// Where spawning failed: the step, and errno.
struct spawn_failure {
  const char* step;  // "create pipe", "prepare spawn attributes", "start program"
  int error;
};

// Starts `argv[0]` (searched in PATH when it has no slash) with `argv` and `envp`, its
// standard streams on new pipes, every other descriptor closed, default dispositions for all
// signals, an empty signal mask, in a new process group whose id is its pid.
[[nodiscard]] std::expected<spawned_child, spawn_failure> spawn_child(
    const std::vector<std::string>& argv, const std::vector<std::string>& envp);

// The child's wait status if it has ended (reaping it), nothing while it runs; -1 in errno
// terms on failure is reported as an error value.
[[nodiscard]] std::expected<std::optional<int>, int> try_reap(pid_t pid);
// Blocks until the child has ended and reaps it.
[[nodiscard]] std::expected<int, int> reap(pid_t pid);
// Sends `signal` to the child's whole process group.
void signal_group(pid_t pid, int signal) noexcept;
// The current environment as "NAME=value" entries.
[[nodiscard]] std::vector<std::string> current_environment();
// Makes the suite ignore SIGPIPE from now on (idempotent, thread-safe).
void ignore_sigpipe_once();

}  // namespace version_changelog::detail
