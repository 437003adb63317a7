// Checks: how a case fails. A failed check raises `case_failure`, which carries the failure
// text and the check's source location out of the case; the runner catches it at the case's
// entry, writes the failed-check report to the case's output and records the case as failed.
// While the failure travels, everything the case holds is released by its destructors.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "tally/debug.hpp"

namespace tally {

// The non-local exit of a failed check. Not derived from std::exception on purpose:
// a case's own `catch (const std::exception&)` must not swallow a failed check.
class case_failure {
 public:
  case_failure(std::string message, std::source_location where);

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const std::source_location& where() const noexcept { return where_; }
  // The stack at the point of failure, rendered; empty unless TALLY_BACKTRACE was set.
  [[nodiscard]] const std::string& backtrace() const noexcept { return backtrace_; }

 private:
  std::string message_;
  std::source_location where_;
  std::string backtrace_;
};

// Ends the case with `message`.
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// The fixed texts for a step that had to succeed or yield a value and did not.
inline constexpr std::string_view unexpected_error_text = "called `unwrap` on an error result";
inline constexpr std::string_view unexpected_missing_text = "called `unwrap` on a missing value";

namespace detail {

// "assertion `left == right` failed: MESSAGE\n  left: L\n right: R"; without a message the
// ": MESSAGE" part is left out.
[[noreturn]] void fail_comparison(std::string_view op, std::optional<std::string> message,
                                  std::string left, std::string right,
                                  std::source_location where);

template <class T>
concept expected_like = requires(const T& value) {
  { value.has_value() } -> std::convertible_to<bool>;
  value.error();
};

}  // namespace detail

// A step that must yield a value. For an optional, `message` alone is the failure text; for an
// expected-like result (has_value()/error()), the text is "MESSAGE: <error in diagnostic form>".
// Returns the value.
template <class Result>
decltype(auto) expect(Result&& result, std::string_view message,
                      std::source_location where = std::source_location::current()) {
  if (!result.has_value()) {
    if constexpr (detail::expected_like<std::remove_cvref_t<Result>>) {
      fail(fmt::format("{}: {}", message, debug(result.error())), where);
    } else {
      fail(std::string(message), where);
    }
  }
  return *std::forward<Result>(result);
}

// A step that must yield a value and has no message of its own: on an error, the fixed
// unexpected-error text, ": " and the error in diagnostic form; on an absent value, the fixed
// unexpected-missing text.
template <class Result>
decltype(auto) unwrap(Result&& result,
                      std::source_location where = std::source_location::current()) {
  if (!result.has_value()) {
    if constexpr (detail::expected_like<std::remove_cvref_t<Result>>) {
      fail(fmt::format("{}: {}", unexpected_error_text, debug(result.error())), where);
    } else {
      fail(std::string(unexpected_missing_text), where);
    }
  }
  return *std::forward<Result>(result);
}

}  // namespace tally

// Condition check: "assertion failed: <condition as written>".
#define TALLY_ASSERT(condition)                                                     \
  do {                                                                              \
    if (!(condition)) ::tally::fail("assertion failed: " #condition);               \
  } while (false)

// Condition check with a formatted failure text (fmt syntax).
#define TALLY_ASSERT_MSG(condition, ...)                                            \
  do {                                                                              \
    if (!(condition)) ::tally::fail(::fmt::format(__VA_ARGS__));                    \
  } while (false)

// Formatted failure, unconditional.
#define TALLY_FAIL(...) ::tally::fail(::fmt::format(__VA_ARGS__))

// Equality check, actual value left and expected value right, with an optional formatted
// message: "assertion `left == right` failed: MESSAGE\n  left: L\n right: R".
#define TALLY_ASSERT_EQ(left, right, ...)                                           \
  do {                                                                              \
    const auto& tally_left_ = (left);                                               \
    const auto& tally_right_ = (right);                                             \
    if (!(tally_left_ == tally_right_)) {                                           \
      ::tally::detail::fail_comparison(                                             \
          "==",                                                                     \
          ::std::optional<::std::string>{__VA_OPT__(::fmt::format(__VA_ARGS__))},   \
          ::tally::debug(tally_left_), ::tally::debug(tally_right_),                \
          ::std::source_location::current());                                       \
    }                                                                               \
  } while (false)

// Inequality check, same form with "!=".
#define TALLY_ASSERT_NE(left, right, ...)                                           \
  do {                                                                              \
    const auto& tally_left_ = (left);                                               \
    const auto& tally_right_ = (right);                                             \
    if (!(tally_left_ != tally_right_)) {                                           \
      ::tally::detail::fail_comparison(                                             \
          "!=",                                                                     \
          ::std::optional<::std::string>{__VA_OPT__(::fmt::format(__VA_ARGS__))},   \
          ::tally::debug(tally_left_), ::tally::debug(tally_right_),                \
          ::std::source_location::current());                                       \
    }                                                                               \
  } while (false)
