// Exit expectations: TALLY_ASSERT_EXITS runs a statement in a child process of the case and
// checks how that process ends (an exit status, a signal) and what it wrote to standard
// error. For code whose contract is to end the process: a fatal error path, an abort on a
// broken invariant, a command-line tool's `exit(2)`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tally/check.hpp"

namespace tally {

// How the statement's process is expected to end.
struct exit_expectation {
  enum class kind : std::uint8_t {
    status,          // exits with status `value`
    nonzero_status,  // exits with any status but 0
    signal,          // is killed by signal `value`
  };
  kind what = kind::status;
  int value = 0;
};

// The process exits (exit, _exit, a return from main's equivalent) with `status`.
constexpr exit_expectation exits_with(int status) noexcept {
  return {exit_expectation::kind::status, status};
}

// The process exits with a status other than 0.
constexpr exit_expectation exits_nonzero() noexcept {
  return {exit_expectation::kind::nonzero_status, 0};
}

// The process is killed by `signal` (SIGABRT for abort() and failed assert()s).
constexpr exit_expectation killed_by(int signal) noexcept {
  return {exit_expectation::kind::signal, signal};
}

namespace detail {

using exit_statement = void (*)(void* statement);

template <class Statement>
void call_exit_statement(void* statement) {
  (*static_cast<Statement*>(statement))();
}

// Runs `call(statement)` in a child process and compares its end with `expected` and its
// standard error with `stderr_text` (empty: anything). Returns the failure text, or nothing
// when both match. `statement_text` is the statement as written, for the text.
std::optional<std::string> check_exit(exit_statement call, void* statement,
                                      exit_expectation expected, std::string_view stderr_text,
                                      std::string_view statement_text);

}  // namespace detail
}  // namespace tally

// Runs `statement` in a child process of the case (fork) and checks that the child ends as
// `expectation` says (tally::exits_with(3), tally::exits_nonzero(), tally::killed_by(SIGABRT))
// and that its standard error contains `stderr_text` ("" for anything). What the child writes
// is captured and shown only in the failure text. A statement that returns, or throws, fails
// the check. Fatal: a failed check ends the case. A statement with a comma outside
// parentheses is written in parentheses.
#define TALLY_ASSERT_EXITS(statement, expectation, stderr_text)                       \
  do {                                                                                \
    auto tally_exit_statement_ = [&]() { statement; };                                \
    if (auto tally_exit_failure_ = ::tally::detail::check_exit(                       \
            &::tally::detail::call_exit_statement<decltype(tally_exit_statement_)>,   \
            &tally_exit_statement_, (expectation), (stderr_text), #statement)) {      \
      ::tally::fail(::std::move(*tally_exit_failure_));                               \
    }                                                                                 \
  } while (false)
