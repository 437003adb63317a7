// The signal dispositions the program had when a run began, before the runner changed any.
// A signal the program was given ignored (nohup's SIGHUP, SIGINT and SIGQUIT of a background
// job started by a shell without job control, a CI's SIGPIPE) stays ignored: the supervisor
// does not watch it, and a worker starts with every signal the supervisor catches given back
// the action it had here. POSIX; inherited_signals.posix.cpp.
#pragma once

namespace tally::detail {

// Records the dispositions of every signal now. Call at the start of a run, on the main
// thread, before the runner installs any action of its own; a later call records anew (a
// program may run several times, and each run puts back what it changed).
void record_inherited_signals() noexcept;

// Whether `signal` was ignored when the dispositions were recorded. When they never were,
// they are recorded at the first question: right for a caller that installed nothing yet.
bool inherited_ignored(int signal) noexcept;

// Gives each signal the supervisor may catch (the interruptions, SIGCHLD and the job-control
// signals) the whole action it had when recorded (ignored,
// default, or a handler of the program's). For a freshly forked worker, whose copy of the
// supervisor's handlers means nothing. Async-signal-safe once the dispositions are recorded.
void restore_inherited_actions() noexcept;

}  // namespace tally::detail
