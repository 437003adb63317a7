// The one lock of the suite. It stands for the process environment and for everything a case
// does with it: while a case holds it, that case alone changes the environment, writes a
// sandbox and starts a tool. Every case takes it first and keeps it to its very end.
#pragma once

#include <mutex>

namespace version_changelog {

// Constant-initialised, so it is usable from the start of the process, before main and
// without any set-up call. A std::mutex keeps no record of a holder that failed: a case that
// ended by a failed check released it on the way out, and the next case simply takes it.
// Not recursive: no case takes it while it already holds it.
extern constinit std::mutex ENV_LOCK;

}  // namespace version_changelog
