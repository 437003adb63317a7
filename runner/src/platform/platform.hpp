// The operating-system services the runner needs beyond the standard library, behind one
// header: naming threads, terminal detection, the host name, touching a file, the standard
// descriptors, and the SIGPIPE disposition during a run. The POSIX implementation is
// platform.posix.cpp, the Windows one platform.win32.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace tally::detail {

// Names the calling thread for debuggers and process listings (truncated where the system
// limits the length). Best effort: failures are ignored.
void name_current_thread(std::string_view name) noexcept;

// True when standard output is a terminal.
bool stdout_is_terminal() noexcept;

// The program's name as the system shows it, from the path it was started by: the last part
// of the path, without the executable's suffix where the system has one (".exe").
std::string program_name_of(std::string_view path);

// The machine's host name, or "localhost" when it cannot be read.
std::string host_name();

// Creates the file at `path` if it is missing and sets its modification time to now. The
// error names the path and the reason.
expected<void, std::string> touch_file(std::string_view path);

// Makes sure descriptors 0, 1 and 2 are open, so that a file the run opens later can never
// take one of their numbers and receive what was meant for standard output or error. A closed
// one is reopened on /dev/null for reading only: writes to it still fail as they did while it
// was closed, so a report sent to a closed standard output is still reported as lost.
void secure_standard_descriptors() noexcept;

// While alive, writes to a closed pipe fail with EPIPE instead of killing the process, so a
// report that cannot be written is reported. The previous disposition is restored on
// destruction. Not thread-safe: create on the main thread before any case thread.
class ignore_broken_pipe {
 public:
  ignore_broken_pipe() noexcept;
  ~ignore_broken_pipe();
  ignore_broken_pipe(const ignore_broken_pipe&) = delete;
  ignore_broken_pipe& operator=(const ignore_broken_pipe&) = delete;

 private:
  void (*previous_)(int);
};

}  // namespace tally::detail
