// Windows implementation of the record of inherited signal dispositions. The C runtime's
// signals are not inherited by a new process there, and no job-control signal exists: there
// is nothing to record, and nothing the program inherited to give back.
#include "platform/inherited_signals.hpp"

namespace tally::detail {

void record_inherited_signals() noexcept {}

bool inherited_ignored(int /*signal*/) noexcept { return false; }

void restore_inherited_actions() noexcept {}

}  // namespace tally::detail
