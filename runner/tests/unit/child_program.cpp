// Starting and waiting for the test programs; see child_program.hpp.
#include "child_program.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tally_tests {
namespace {

bool runner_variable(std::string_view entry) {
  // An entry ending in "=" names one variable, the others a whole family: "NO_COLOR=1" matches,
  // "NO_COLORS=1" does not.
  for (std::string_view prefix : {"TALLY_", "TEST_", "TESTBRIDGE_", "XML_OUTPUT_FILE=", "NO_COLOR=",
                                  "CLICOLOR_FORCE="}) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

// Pointers into `words` ending in a null pointer, as exec wants them.
std::vector<char*> exec_list(std::vector<std::string>& words) {
  // The pointers lead into the strings of `words`, so the caller must keep that vector alive and
  // unchanged while the list is in use.
  std::vector<char*> list;
  for (auto& w : words) list.push_back(w.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

scratch_directory::scratch_directory(std::string_view prefix) {
  // mkdtemp writes the final name over the X's in place, so it needs a writable string, which then
  // holds the real path.
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_directory::~scratch_directory() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::set<std::string> scratch_directory::entries() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.insert(entry.path().filename());
  }
  return names;
}

std::vector<std::string> program_environment(const std::vector<std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!runner_variable(*e)) environment.emplace_back(*e);
  }
  // Added after the filter, so a test can still set the runner's own variables through `env`.
  environment.insert(environment.end(), env.begin(), env.end());
  return environment;
}

pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env,
                    const std::function<void(posix_spawn_file_actions_t&)>& redirect,
                    bool own_group) {
  std::vector<std::string> environment = program_environment(env);
  // By convention the first argument is the program itself.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = exec_list(words);
  auto envp = exec_list(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  redirect(actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    // Group 0 means a new group numbered by the child's own pid; without the flag below the
    // attribute is ignored.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  // Both objects are released before the error is looked at, so the throw below leaks neither.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  // A signal handled in this process can interrupt the wait, which then starts again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by signal 9 gives 137, as a shell would report it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tally_tests
