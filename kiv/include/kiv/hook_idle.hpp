// `kiv hook-idle`, the agent host's Stop hook. After an update it queues one
// version-change message in the spool of the stopping agent's perch, then records the new
// version in the sentinel. It never writes to standard output and never fails its host:
// problems are reported on standard error and the command still ends with status 0.
#pragma once

#include <chrono>
#include <cstdio>
#include <string_view>

#include "kiv/environment.hpp"

namespace kiv {

// The sender id of version-change rows in a spool.
inline constexpr std::string_view version_change_sender = "version-change";

// The lock file in the home that serialises check-and-emit across concurrent hooks.
inline constexpr std::string_view hook_lock_file_name = ".kiv-hook.lock";

// The marker the echo-commune step leaves in a live perch's companion.
inline constexpr std::string_view echo_marker_name = ".more-done";

// What a run did; the process exit status is 0 whatever it is.
enum class hook_outcome {
  guarded,          // KIV_ECHO_COMMUNE=1 or stop_hook_active: nothing read or written
  no_perch,         // no perch registered for the payload's session: nothing written
  bad_input,        // payload or environment unusable: reported, nothing written
  first_install,    // sentinel absent or unusable: rewritten to the running version
  unchanged,        // sentinel equals the running version: nothing written
  downgraded,       // sentinel newer than the running version: rewritten, no message
  emitted,          // message queued, then sentinel rewritten
  failed,           // a file or database step failed: reported, sentinel left as it was
};

struct hook_options {
  std::chrono::milliseconds lock_patience{10000};
  std::chrono::milliseconds busy_timeout{5000};
};

// Runs the hook with the payload read from `payload_fd` (read at most up to
// max_payload_bytes + 1, not closed). Order of precedence: guards, then the sentinel:
// absent or unusable -> rewritten silently; equal -> nothing; newer -> rewritten; older ->
// one message queued and committed, then the sentinel rewritten, and no echo-commune
// step. On every path that queued nothing, a live perch gets its echo-commune step.
// Problems go to `err` as one line each. Does not throw for I/O or input problems.
hook_outcome run_hook_idle(const environment& env, int payload_fd, std::FILE* err,
                           const hook_options& options = {});

}  // namespace kiv
