// The running program as something that can be started again: how many threads it runs (a
// fork of a process with several threads may hang on a lock another thread held), and a new
// process of the same executable with the same arguments, for workers started by
// re-execution. The POSIX implementation is program_image.posix.cpp; the thread count comes
// from Linux's /proc where there is one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tally::detail {

// The number of threads this process runs now, or nothing when the system does not say.
std::optional<std::size_t> running_threads() noexcept;

// Starts the running executable anew with `arguments` (argv[0] first), the calling process's
// environment plus `marker` ("NAME=VALUE", replacing a variable of that name), in a process
// group of its own, with no signal blocked and every caught signal back to its default (the
// ignored ones stay ignored, as across any exec). The new process inherits `handed` under
// their numbers, close-on-exec cleared in it alone, and no other descriptor of the runner
// (they are all close-on-exec). Safe to call while other threads run: nothing runs in the
// child between its creation and the exec but the system's own spawn code. Returns the
// process id. Throws supervision_error naming the call that failed.
int spawn_program_again(std::span<const std::string> arguments, std::string_view marker,
                        std::span<const int> handed);

}  // namespace tally::detail
