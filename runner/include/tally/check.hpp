// Checks: how a case fails. In a file compiled with exceptions, a failed check raises
// `case_failure`, which carries the failure text and the check's source location out of the
// case; the runner catches it at the case's entry, writes the failed-check report to the
// case's output and records the case as failed. While the failure travels, everything the case
// holds is released by its destructors. In a file compiled without exceptions the frames have
// no destructors to run on the way out, so a failed check records its failure and hands the
// end of the case to the runner instead (see `fail`).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "tally/debug.hpp"
#include "tally/difference.hpp"
#include "tally/unique_name.hpp"
#include "tally/unwinding.hpp"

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

inline namespace TALLY_DETAIL_CASE_EXIT {

// Ends the case with `message`. Compiled with exceptions: raises case_failure. Compiled
// without: records the failure and ends the case where it stands, without unwinding; a worker
// process reports the case and ends itself, and the next case runs in a fresh one, so nothing
// the case held leaks into it. In-process, where the cases share the run's process, the run
// stops (refused at start-up when a selected case's own file is built so).
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

}  // inline namespace TALLY_DETAIL_CASE_EXIT

// Records a failed check with `message` and lets the case go on: the failed-check report is
// written to the case's output at once (so a later crash of the case still shows it), and the
// case fails when it ends. The go-on counterpart of `fail`, for checks of a project's own:
// never raises, so it serves files built with and without exceptions alike. On a thread that
// runs no case and is not in a worker process (a thread a case started, in-process), the
// failure cannot be attributed: its report goes to standard error and the process stops.
void fail_and_continue(std::string message,
                       std::source_location where = std::source_location::current());

// The fixed texts for a step that had to succeed or yield a value and did not.
inline constexpr std::string_view unexpected_error_text = "called `unwrap` on an error result";
inline constexpr std::string_view unexpected_missing_text = "called `unwrap` on a missing value";

namespace detail {

template <class Left, class Right>
inline constexpr bool no_comparison = false;

// The diagnostic forms of the two operands of a comparison that failed, and what the check
// adds after them (where two texts or two ranges differ), "" when nothing.
struct compared_values {
  std::string left;
  std::string right;
  std::string details{};
};


template <class T>
inline constexpr bool is_character = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                     std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
                                     std::is_same_v<T, char32_t>;

template <class T>
inline constexpr bool is_text_pointer =
    std::is_pointer_v<T> && is_character<std::remove_cv_t<std::remove_pointer_t<T>>>;

// A null character pointer is no text. An object's comparison with a character pointer (a
// string's, a string view's, an optional text's) reads it as a C string, which a null one
// would crash, so the check takes them as unequal without asking; pointers compared with
// pointers compare addresses, null or not, as always.
template <class Left, class Right>
constexpr bool null_text_against_object(const Left& left, const Right& right) noexcept {
  if constexpr (is_text_pointer<Left> && std::is_class_v<Right>) {
    return left == nullptr;
  } else if constexpr (is_text_pointer<Right> && std::is_class_v<Left>) {
    return right == nullptr;
  } else {
    return false;
  }
}

// The operands' forms when `left == right` does not hold, else nothing. The macros call it
// with both operands in one full-expression, so temporaries in them (a container returned
// by value, whose element `left` refers to) live until the comparison is done.
template <class Left, class Right>
std::optional<compared_values> unless_equal(const Left& left, const Right& right) {
  if constexpr (requires { static_cast<bool>(left == right); }) {
    if (!null_text_against_object(left, right) && left == right) return std::nullopt;
    return compared_values{failure_form(left), failure_form(right),
                           equality_details(left, right)};
  } else {
    static_assert(no_comparison<Left, Right>,
                  "TALLY_ASSERT_EQ compares its operands with ==, and these two types have no == "
                  "between them (or its result does not convert to bool)");
    return std::nullopt;
  }
}

template <class Left, class Right>
std::optional<compared_values> unless_unequal(const Left& left, const Right& right) {
  if constexpr (requires { static_cast<bool>(left != right); }) {
    if (null_text_against_object(left, right) || left != right) return std::nullopt;
    return compared_values{failure_form(left), failure_form(right)};
  } else {
    static_assert(no_comparison<Left, Right>,
                  "TALLY_ASSERT_NE compares its operands with !=, and these two types have no != "
                  "between them (or its result does not convert to bool)");
    return std::nullopt;
  }
}

// "assertion `ASSERTION` failed: MESSAGE" and then `details` (lines, each starting with "\n");
// without a message the ": MESSAGE" part is left out. The form every check with a schematic
// assertion shares.
std::string check_text(std::string_view assertion, std::optional<std::string> message,
                       std::string_view details);

// "assertion `left == right` failed: MESSAGE\n  left: L\n right: R", then the values'
// details; without a message the ": MESSAGE" part is left out.
std::string comparison_text(std::string_view op, std::optional<std::string> message,
                            compared_values values);

// Instantiated only for a TALLY_FAIL without a message, to stop the compiler with a sentence.
template <bool MessageGiven>
constexpr void require_fail_message() {
  static_assert(MessageGiven,
                "TALLY_FAIL(format, args...) needs a message; tally::fail(text) takes a ready text");
}

template <class T>
concept expected_like = requires(const T& value) {
  { value.has_value() } -> std::convertible_to<bool>;
  value.error();
};

// The value of a result that holds one: a reference into a result the caller keeps, but a
// value of its own (moved out) from a temporary result, which is gone at the end of the
// caller's full-expression (`for (auto& x : tally::unwrap(read()))` must not dangle).
template <class Result>
decltype(auto) value_of(Result&& result) {
  using value_type = std::remove_cvref_t<decltype(*std::forward<Result>(result))>;
  if constexpr (std::is_lvalue_reference_v<Result> || std::is_void_v<value_type> ||
                !std::is_move_constructible_v<value_type>) {
    return *std::forward<Result>(result);
  } else {
    return value_type(*std::forward<Result>(result));
  }
}

}  // namespace detail

inline namespace TALLY_DETAIL_CASE_EXIT {

// A step that must yield a value. For an optional, `message` alone is the failure text; for an
// expected-like result (has_value()/error()), the text is "MESSAGE: <error in diagnostic form>".
// Returns the value (see detail::value_of).
template <class Result>
decltype(auto) expect(Result&& result, std::string_view message,
                      std::source_location where = std::source_location::current()) {
  if (!result.has_value()) {
    if constexpr (detail::expected_like<std::remove_cvref_t<Result>>) {
      fail(fmt::format("{}: {}", message, detail::failure_form(result.error())), where);
    } else {
      fail(std::string(message), where);
    }
  }
  return detail::value_of(std::forward<Result>(result));
}

// A step that must yield a value and has no message of its own: on an error, the fixed
// unexpected-error text, ": " and the error in diagnostic form; on an absent value, the fixed
// unexpected-missing text. Returns the value (see detail::value_of).
template <class Result>
decltype(auto) unwrap(Result&& result,
                      std::source_location where = std::source_location::current()) {
  if (!result.has_value()) {
    if constexpr (detail::expected_like<std::remove_cvref_t<Result>>) {
      fail(fmt::format("{}: {}", unexpected_error_text, detail::failure_form(result.error())),
           where);
    } else {
      fail(std::string(unexpected_missing_text), where);
    }
  }
  return detail::value_of(std::forward<Result>(result));
}

}  // inline namespace TALLY_DETAIL_CASE_EXIT
}  // namespace tally

// The optional message of a check: its format and arguments, formatted only where the check
// failed, or nothing when none was given.
#define TALLY_DETAIL_MESSAGE(...) \
  ::std::optional<::std::string> { __VA_OPT__(::fmt::format(__VA_ARGS__)) }

// Every check is written once and takes what it does on failure as `action`: ::tally::fail
// ends the case (the TALLY_ASSERT forms), ::tally::fail_and_continue records the failure and
// lets the case go on (the TALLY_CHECK forms). Both take the text and the check's location.
// Texts of expressions are made by the public macros, before their arguments are expanded;
// the expressions themselves are passed on in parentheses, so that a check used within one (in
// a lambda) cannot split them at the commas of its own expansion.
#define TALLY_DETAIL_CONDITION(action, condition, condition_text)                  \
  do {                                                                              \
    if (!(condition)) action("assertion failed: " condition_text);                  \
  } while (false)

#define TALLY_DETAIL_CONDITION_MSG(action, macro, plain, condition, ...)            \
  do {                                                                              \
    static_assert(sizeof(#__VA_ARGS__) > 1,                                         \
                  macro "(condition, format, args...) needs a message "             \
                  "after the condition; " plain "(condition) has none");            \
    if (!(condition)) {                                                             \
      action(::std::string{__VA_OPT__(::fmt::format(__VA_ARGS__))});                \
    }                                                                               \
  } while (false)

// A comparison: `test` (a function of tally::detail) gives the operands' forms when the
// relation does not hold. Both operands are compared within one full-expression, so
// temporaries in them stay alive for it; the message arguments are evaluated only on failure.
#define TALLY_DETAIL_COMPARE(action, op, test, left, right, ...)                         \
  TALLY_DETAIL_COMPARE_NAMED(TALLY_DETAIL_UNIQUE_NAME(tally_values_, __COUNTER__), action, \
                             op, test, left, right, __VA_ARGS__)
#define TALLY_DETAIL_COMPARE_NAMED(values, action, op, test, left, right, ...)      \
  do {                                                                              \
    if (auto values = ::tally::detail::test((left), (right))) {                     \
      action(::tally::detail::comparison_text(op, TALLY_DETAIL_MESSAGE(__VA_ARGS__), \
                                              ::std::move(*values)),                \
             ::std::source_location::current());                                    \
    }                                                                               \
  } while (false)

// Condition check: "assertion failed: <condition as written>".
#define TALLY_ASSERT(condition) TALLY_DETAIL_CONDITION(::tally::fail, (condition), #condition)

// Condition check with a formatted failure text (fmt syntax). The message arguments are
// evaluated only when the condition does not hold.
#define TALLY_ASSERT_MSG(condition, ...) \
  TALLY_DETAIL_CONDITION_MSG(::tally::fail, "TALLY_ASSERT_MSG", "TALLY_ASSERT", (condition), \
                             __VA_ARGS__)

// Formatted failure, unconditional.
#define TALLY_FAIL(...)                                                             \
  (::tally::detail::require_fail_message<(sizeof(#__VA_ARGS__) > 1)>(),             \
   ::tally::fail(::std::string{__VA_OPT__(::fmt::format(__VA_ARGS__))}))

// Equality check, actual value left and expected value right, with an optional formatted
// message: "assertion `left == right` failed: MESSAGE\n  left: L\n right: R". Two texts that
// both have several lines, and two ranges, get lines after that say where they differ
// (difference.hpp).
#define TALLY_ASSERT_EQ(left, right, ...) \
  TALLY_DETAIL_COMPARE(::tally::fail, "==", unless_equal, (left), (right), __VA_ARGS__)

// Inequality check, same form with "!=".
#define TALLY_ASSERT_NE(left, right, ...) \
  TALLY_DETAIL_COMPARE(::tally::fail, "!=", unless_unequal, (left), (right), __VA_ARGS__)

// The checks that go on: the same checks and texts as the TALLY_ASSERT forms, but a failure
// is recorded and reported and the case goes on, to fail when it ends (see fail_and_continue).
#define TALLY_CHECK(condition) \
  TALLY_DETAIL_CONDITION(::tally::fail_and_continue, (condition), #condition)
#define TALLY_CHECK_MSG(condition, ...)                                              \
  TALLY_DETAIL_CONDITION_MSG(::tally::fail_and_continue, "TALLY_CHECK_MSG", "TALLY_CHECK", \
                             (condition), __VA_ARGS__)
#define TALLY_CHECK_EQ(left, right, ...)                                                \
  TALLY_DETAIL_COMPARE(::tally::fail_and_continue, "==", unless_equal, (left), (right), \
                       __VA_ARGS__)
#define TALLY_CHECK_NE(left, right, ...)                                                  \
  TALLY_DETAIL_COMPARE(::tally::fail_and_continue, "!=", unless_unequal, (left), (right), \
                       __VA_ARGS__)
