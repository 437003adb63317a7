// The exception checks: that an expression throws (anything, an exception of a given type, or
// one whose what() contains a text), or that it throws nothing; in both forms, TALLY_ASSERT_*
// ends the case on failure, TALLY_CHECK_* records the failure and goes on. A failed tally
// check inside the expression is never what it "threw": it passes through and ends the case
// with its own text. The running and the describing happen in the library; the macros only
// wrap the expression. Files built without exceptions cannot use these checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tally/check.hpp"

namespace tally::detail {

enum class throw_expectation : std::uint8_t {
  any,        // the expression throws something
  of_type,    // ... an exception `matches` accepts (of the type the check names)
  with_text,  // ... an exception derived from std::exception whose what() contains `wanted`
  nothing,    // the expression throws nothing
};

// The expression under check, wrapped in a call.
struct checked_expression {
  const void* object;
  void (*run)(const void* object);
};

template <class Call>
checked_expression expression_of(const Call& call) {
  return {&call, [](const void* object) { (*static_cast<const Call*>(object))(); }};
}

// What a throw check expects, and how to say it in its text: `text` is the expression as
// written, `wanted` the type as written (of_type) or the text to contain (with_text).
struct throw_check {
  throw_expectation expected;
  std::string_view text;
  std::string_view wanted{};
  // of_type only: rethrows the exception being handled and says whether it is of the type.
  bool (*matches)() = nullptr;
};

// Runs the expression and gives the lines of the failure ("\n expression: E", then what was
// expected and "\n      threw: ..." naming what was thrown, or "nothing") when it did not do
// what `check` expects, else nothing. A failed tally check and a thread's end pass through.
std::optional<std::string> throw_mismatch(const throw_check& check, checked_expression expression);

// The schematic assertion of each expectation, as the failure text's first line names it.
std::string_view throw_assertion(throw_expectation expected) noexcept;

}  // namespace tally::detail

#if TALLY_DETAIL_EXCEPTIONS

// `check` is a throw_check; `expression` is run inside a lambda the library calls.
#define TALLY_DETAIL_THROWS(action, check, expression, ...)                                   \
  TALLY_DETAIL_THROWS_NUMBERED(__COUNTER__, action, check, expression, __VA_ARGS__)
#define TALLY_DETAIL_THROWS_NUMBERED(number, action, check, expression, ...)                  \
  TALLY_DETAIL_THROWS_NAMED(TALLY_DETAIL_UNIQUE_NAME(tally_check_, number),                   \
                            TALLY_DETAIL_UNIQUE_NAME(tally_details_, number), action, check, \
                            expression, __VA_ARGS__)
#define TALLY_DETAIL_THROWS_NAMED(checked, details, action, check, expression, ...)          \
  do {                                                                                      \
    const ::tally::detail::throw_check checked = check;                                     \
    if (auto details = ::tally::detail::throw_mismatch(                                     \
            checked, ::tally::detail::expression_of([&] { static_cast<void>(expression); }))) { \
      action(::tally::detail::check_text(::tally::detail::throw_assertion(checked.expected), \
                                         TALLY_DETAIL_MESSAGE(__VA_ARGS__), *details),       \
             ::std::source_location::current());                                           \
    }                                                                                       \
  } while (false)

// Accepts the exception being handled when it is a `type` (or derived from it).
#define TALLY_DETAIL_MATCHES(type) \
  []() -> bool {                   \
    try {                          \
      throw;                       \
    } catch (const type&) {        \
      return true;                 \
    } catch (...) {                \
      return false;                \
    }                              \
  }

#else

// Without exceptions nothing can be caught: say so instead of the compiler's own error.
#define TALLY_DETAIL_THROWS(action, check, expression, ...)                                   \
  do {                                                                                        \
    static_assert(false,                                                                      \
                  "TALLY_ASSERT_THROWS, _THROWS_AS, _THROWS_WITH, _NO_THROW and their "       \
                  "TALLY_CHECK forms catch exceptions, and this file is compiled without them " \
                  "(-fno-exceptions); check the expression from a file built with exceptions"); \
  } while (false)
#define TALLY_DETAIL_MATCHES(type) nullptr

#endif

// The expectations, as the macros below spell them; texts are made by the public macros, so
// they show the expression and the type as written. Each is one parenthesised expression, to
// pass through the layers of macros above as one argument.
#define TALLY_DETAIL_THROWS_ANY(text) \
  (::tally::detail::throw_check{::tally::detail::throw_expectation::any, text})
#define TALLY_DETAIL_THROWS_AS(text, type, type_text)                                          \
  (::tally::detail::throw_check{::tally::detail::throw_expectation::of_type, text, type_text, \
                                TALLY_DETAIL_MATCHES(type)})
#define TALLY_DETAIL_THROWS_WITH(text, contained)                                  \
  (::tally::detail::throw_check{::tally::detail::throw_expectation::with_text, text, \
                                ::std::string_view(contained)})
#define TALLY_DETAIL_NO_THROW(text) \
  (::tally::detail::throw_check{::tally::detail::throw_expectation::nothing, text})

// The expression is passed on in parentheses: a check used inside it (in a lambda, say) is
// expanded first, and its commas must not split the arguments of the macro it is passed to.

// "assertion `expression throws` failed: MESSAGE\n expression: E\n      threw: nothing"
#define TALLY_ASSERT_THROWS(expression, ...)                                             \
  TALLY_DETAIL_THROWS(::tally::fail, TALLY_DETAIL_THROWS_ANY(#expression), (expression), \
                      __VA_ARGS__)
// "assertion `expression throws expected` failed: MESSAGE\n expression: E\n   expected: TYPE\n
//       threw: WHAT WAS THROWN"
#define TALLY_ASSERT_THROWS_AS(expression, type, ...)                                  \
  TALLY_DETAIL_THROWS(::tally::fail, TALLY_DETAIL_THROWS_AS(#expression, type, #type), \
                      (expression), __VA_ARGS__)
// As THROWS_AS, with "expected: an exception whose what() contains \"TEXT\"".
#define TALLY_ASSERT_THROWS_WITH(expression, text, ...)                             \
  TALLY_DETAIL_THROWS(::tally::fail, TALLY_DETAIL_THROWS_WITH(#expression, (text)), \
                      (expression), __VA_ARGS__)
// "assertion `expression does not throw` failed: MESSAGE\n expression: E\n      threw: ..."
#define TALLY_ASSERT_NO_THROW(expression, ...)                                         \
  TALLY_DETAIL_THROWS(::tally::fail, TALLY_DETAIL_NO_THROW(#expression), (expression), \
                      __VA_ARGS__)

#define TALLY_CHECK_THROWS(expression, ...)                                             \
  TALLY_DETAIL_THROWS(::tally::fail_and_continue, TALLY_DETAIL_THROWS_ANY(#expression), \
                      (expression), __VA_ARGS__)
#define TALLY_CHECK_THROWS_AS(expression, type, ...)                                  \
  TALLY_DETAIL_THROWS(::tally::fail_and_continue,                                     \
                      TALLY_DETAIL_THROWS_AS(#expression, type, #type), (expression), \
                      __VA_ARGS__)
#define TALLY_CHECK_THROWS_WITH(expression, text, ...)                                           \
  TALLY_DETAIL_THROWS(::tally::fail_and_continue, TALLY_DETAIL_THROWS_WITH(#expression, (text)), \
                      (expression), __VA_ARGS__)
#define TALLY_CHECK_NO_THROW(expression, ...)                                         \
  TALLY_DETAIL_THROWS(::tally::fail_and_continue, TALLY_DETAIL_NO_THROW(#expression), \
                      (expression), __VA_ARGS__)
