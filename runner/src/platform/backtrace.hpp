// Stack traces of failed checks. Capturing is switched on by TALLY_BACKTRACE (any value but
// "0"); the setting is read once, before the runner starts any case thread, because reading
// the environment while a case changes it is a data race.
#pragma once

#include <string>

namespace tally::detail {

// True when failed checks should carry a stack trace. The first call reads TALLY_BACKTRACE;
// later calls return the same answer. Thread-safe.
bool backtrace_enabled();

// The calling thread's stack, one numbered frame per line with function, file and line where
// the debug information has them, leaving out the innermost `skip` frames (this function's
// own among them). Never throws; yields an explanatory line when no trace can be taken.
std::string capture_backtrace(int skip) noexcept;

}  // namespace tally::detail
