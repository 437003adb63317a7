// Skipping a case at run time: TALLY_SKIP ends the running case as ignored, with a reason,
// once the case has found that it cannot run here (a missing tool, an unsupported system).
// The case is reported as an ignored case with that reason in every report form.
#pragma once

#include <string>

#include <fmt/core.h>

#include "tally/unwinding.hpp"

namespace tally {

// The non-local exit of a skip. Not derived from std::exception, for the reason a failed
// check's is not: a case's own `catch (const std::exception&)` must not swallow it.
class case_skip {
 public:
  explicit case_skip(std::string reason) : reason_(std::move(reason)) {}
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

inline namespace TALLY_DETAIL_CASE_EXIT {

// Ends the running case as ignored with `reason`, on the case's own thread. Compiled with
// exceptions: raises case_skip. Compiled without: ends the case where it stands, as a failed
// check does (check.hpp); the worker reports it ignored and ends. A case that recorded a
// failed check before it skips (one it swallowed) fails instead.
[[noreturn]] void skip(std::string reason);

}  // inline namespace TALLY_DETAIL_CASE_EXIT

namespace detail {

// Marks the calling thread as running a fixture's tear-down (its destructor), or no longer;
// set by the fixture case around the destructor (fixture.hpp).
void set_tearing_down(bool on) noexcept;

// When the calling thread runs a fixture's tear-down, where nothing may unwind (destructors
// are noexcept): records the skip with `reason` in the case's log, for the case's frame to
// report once the tear-down is done, and returns true. False elsewhere, and when no case is
// running there to record it in.
bool record_skip_in_teardown(std::string& reason) noexcept;

}  // namespace detail

inline namespace TALLY_DETAIL_CASE_EXIT {

// TALLY_SKIP's call: skips as `skip` does, except in a fixture's tear-down, where the skip is
// recorded and the tear-down goes on (and is then done).
inline void skip_unless_tearing_down(std::string reason) {
  if (!detail::record_skip_in_teardown(reason)) skip(std::move(reason));
}

}  // inline namespace TALLY_DETAIL_CASE_EXIT

namespace detail {

// Instantiated only for a TALLY_SKIP without a reason, to stop the compiler with a sentence.
template <bool ReasonGiven>
constexpr void require_skip_reason() {
  static_assert(ReasonGiven, "TALLY_SKIP(format, args...) needs a reason");
}

}  // namespace detail
}  // namespace tally

// Ends the case as ignored with a formatted reason (fmt syntax):
//   TALLY_SKIP("needs {} to run", tool);
// In a fixture's tear-down (its destructor) the case is skipped once the tear-down is done:
// the skip is recorded there and the destructor goes on, since nothing may leave it. So the
// macro can return, and the compiler is not told otherwise ([[noreturn]] would make a return
// undefined): a function with a result that ends in TALLY_SKIP needs a `return` after it (or
// calls tally::skip, which never returns, and ends in std::terminate in a tear-down). A
// destructor or a case's body ends in TALLY_SKIP as it may.
#define TALLY_SKIP(...)                                                             \
  (::tally::detail::require_skip_reason<(sizeof(#__VA_ARGS__) > 1)>(),             \
   ::tally::skip_unless_tearing_down(::std::string{__VA_OPT__(::fmt::format(__VA_ARGS__))}))
