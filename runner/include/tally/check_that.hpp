// Checks of a project's own. A function that judges a value returns a tally::check_result,
// passed or failed with a text of its own; TALLY_ASSERT_THAT and TALLY_CHECK_THAT use it as a
// check, at the caller's location, ending the case or going on. (A helper may instead take a
// `std::source_location where = std::source_location::current()` and call tally::fail or
// tally::fail_and_continue with it; see check.hpp.)
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tally/check.hpp"

namespace tally {

// The verdict of a check of a project's own.
class check_result {
 public:
  static check_result passed() { return check_result{}; }
  // `text`: what is wrong, shown after the check's first line; write it as tally's checks
  // write theirs, a line per value, e.g. "  status: NOT_FOUND (no such key)".
  static check_result failed(std::string text) { return check_result{std::move(text)}; }

  [[nodiscard]] bool ok() const noexcept { return !failure_.has_value(); }
  // Precondition: !ok().
  [[nodiscard]] const std::string& text() const { return *failure_; }

 private:
  check_result() : failure_() {}
  explicit check_result(std::string text) : failure_(std::move(text)) {}
  std::optional<std::string> failure_;
};

}  // namespace tally

#define TALLY_DETAIL_THAT(action, result, result_text, ...)                                \
  TALLY_DETAIL_THAT_NAMED(TALLY_DETAIL_UNIQUE_NAME(tally_result_, __COUNTER__), action, result, \
                          result_text, __VA_ARGS__)
#define TALLY_DETAIL_THAT_NAMED(checked, action, result, result_text, ...)                 \
  do {                                                                                     \
    if (const ::tally::check_result checked = (result); !checked.ok()) {                   \
      action(::tally::detail::check_text(result_text, TALLY_DETAIL_MESSAGE(__VA_ARGS__),   \
                                         "\n" + checked.text()),                           \
             ::std::source_location::current());                                          \
    }                                                                                      \
  } while (false)

// "assertion `EXPRESSION` failed: MESSAGE\nTEXT", the message optional, TEXT the result's.
#define TALLY_ASSERT_THAT(result, ...) \
  TALLY_DETAIL_THAT(::tally::fail, (result), #result, __VA_ARGS__)
#define TALLY_CHECK_THAT(result, ...) \
  TALLY_DETAIL_THAT(::tally::fail_and_continue, (result), #result, __VA_ARGS__)
