// POSIX implementation of the record of inherited signal dispositions: one sigaction read per
// signal at the start of a run, kept in static storage so that a freshly forked worker can put
// them back without allocating.
#include "platform/inherited_signals.hpp"

#include <signal.h>

#include <array>
#include <cstddef>

namespace tally::detail {
namespace {

// Every signal the supervisor may catch during a run: the interruptions, SIGCHLD, and the
// job-control signals it carries to its workers.
constexpr std::array supervisor_caught_signals{SIGINT,  SIGTERM, SIGHUP,  SIGCHLD,
                                               SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// Signal numbers up to 64 (Linux has 64; glibc keeps 32 and 33 for itself, and sigaction
// refuses them, which leaves them unrecorded).
constexpr int last_signal = 64;

struct recorded_actions {
  bool taken = false;
  std::array<bool, last_signal + 1> known{};  // sigaction could read the signal's action
  std::array<struct sigaction, last_signal + 1> actions{};
};

recorded_actions inherited;

}  // namespace

void record_inherited_signals() noexcept {
  for (int signal = 1; signal <= last_signal; ++signal) {
    const auto at = static_cast<std::size_t>(signal);
    inherited.known[at] = ::sigaction(signal, nullptr, &inherited.actions[at]) == 0;
  }
  inherited.taken = true;
}

bool inherited_ignored(int signal) noexcept {
  if (!inherited.taken) record_inherited_signals();
  if (signal < 1 || signal > last_signal) return false;
  const auto at = static_cast<std::size_t>(signal);
  return inherited.known[at] && (inherited.actions[at].sa_flags & SA_SIGINFO) == 0 &&
         inherited.actions[at].sa_handler == SIG_IGN;
}

void restore_inherited_actions() noexcept {
  for (const int signal : supervisor_caught_signals) {
    const auto at = static_cast<std::size_t>(signal);
    if (inherited.taken && inherited.known[at]) {
      ::sigaction(signal, &inherited.actions[at], nullptr);
    } else {
      ::signal(signal, SIG_DFL);
    }
  }
}

}  // namespace tally::detail
