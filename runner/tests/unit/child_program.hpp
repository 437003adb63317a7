// Test programs run as child processes by the whole-program tests: starting one with a clean
// runner environment and its output where the test wants it, a scratch directory per run, and
// reading back what landed in a file.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tally_tests {

// The whole content of the file at `path` ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// A fresh directory in the temporary directory, removed with its content on scope exit.
class scratch_directory {
 public:
  explicit scratch_directory(std::string_view prefix = "tally-test");
  ~scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The names of the entries directly in the directory.
  [[nodiscard]] std::set<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// This process's environment without the variables the runner reads (so the caller's own
// TALLY_*, TEST_* and the like cannot change the outcome), plus `env` ("NAME=value" each).
std::vector<std::string> program_environment(const std::vector<std::string>& env);

// Starts `program` with `args` and the environment program_environment(env). `redirect` adds
// the file actions that say where its descriptors go. With `own_group`, the program leads a
// process group of its own. Throws std::runtime_error when the program cannot be started.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env,
                    const std::function<void(posix_spawn_file_actions_t&)>& redirect,
                    bool own_group = false);

// Waits for `pid`: its exit status, or 128 + the signal that ended it.
int wait_for_exit(pid_t pid);

}  // namespace tally_tests
