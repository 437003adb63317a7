// kiv's entry point: picks the command from the first argument and hands over. Every
// exception is caught here; hook-idle still ends with status 0 so that it never breaks
// the agent host it runs in.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/diagnostics.hpp"
#include "kiv/environment.hpp"
#include "kiv/hook_idle.hpp"
#include "kiv/version_remind.hpp"
#include "platform/process.hpp"

namespace {

constexpr std::string_view usage =
    "usage: kiv <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  hook-idle               Stop hook: reads the hook's JSON payload on stdin; after an\n"
    "                          update, queues a version-change message in the agent's spool\n"
    "  version-remind VERSION  records VERSION (semver) as the last-seen version\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help\n"
    "  -V, --version  show kiv's version\n";

constexpr int exit_usage = 2;

void write(std::FILE* sink, std::string_view text) { std::fwrite(text.data(), 1, text.size(), sink); }

int dispatch(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    write(stderr, usage);
    return exit_usage;
  }
  const std::string_view name = arguments[1];
  const std::vector<std::string_view> args(arguments.begin() + 2, arguments.end());

  if (name == "hook-idle") {
    // A host that stops reading our stderr must not kill the hook with SIGPIPE halfway
    // through (before the sentinel is rewritten, or with a status other than 0): a failed
    // write of a diagnostic is ignored instead.
    kiv::platform::survive_closed_stderr();
    for (const auto arg : args) kiv::report(stderr, name, "ignoring unexpected argument " + std::string(arg));
    kiv::run_hook_idle(kiv::environment_from_process(), kiv::platform::standard_input(), stderr);
    return 0;
  }
  if (name == "version-remind") {
    return kiv::run_version_remind(kiv::environment_from_process(), args, stdout, stderr);
  }
  if (name == "-h" || name == "--help" || name == "help") {
    write(stdout, usage);
    return 0;
  }
  if (name == "-V" || name == "--version") {
    write(stdout, "kiv " + std::string(kiv::built_in_version()) + "\n");
    return 0;
  }
  kiv::report(stderr, "", "unknown command '" + std::string(name) + "'");
  write(stderr, usage);
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  kiv::platform::standard_streams_as_bytes();
  const bool is_hook = argc >= 2 && std::string_view(argv[1]) == "hook-idle";
  try {
    return dispatch(kiv::platform::program_arguments(argc, argv));
  } catch (const std::exception& e) {
    kiv::report(stderr, is_hook ? "hook-idle" : "", e.what());
  } catch (...) {
    kiv::report(stderr, is_hook ? "hook-idle" : "", "unexpected internal error");
  }
  return is_hook ? 0 : 1;
}
