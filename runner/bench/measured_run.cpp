// Spawning and measuring one benchmark run.
#include "measured_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

// Starts one child process, waits for it and combines clock readings with the kernel's resource
// usage into a measurement, throwing when the start, the wait or the exit status is not as
// expected.
extern char** environ;

namespace tally_bench {

measurement run_once(const program& p) {
  std::vector<char*> argv;
  // The pointers borrow the strings' storage, so p must stay alive and unchanged until the spawn
  // call returns.
  for (const auto& word : p.command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : p.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Taken before the spawn, so the cost of creating the process counts towards the wall time.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(fmt::format("cannot start {}", p.command[0]));
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto stop = std::chrono::steady_clock::now();
  // Death by a signal is rejected as well as a wrong exit code, so the timing of a broken run does
  // not reach the caller.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != p.status) {
    throw std::runtime_error(fmt::format("{} ended with wait status {}", p.command[0], status));
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {std::chrono::duration<double>(stop - start).count(),
          seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

}  // namespace tally_bench
