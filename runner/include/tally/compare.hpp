// The ordering comparisons (<, <=, >, >=) and the tolerance comparison of floating-point
// values, in both forms: TALLY_ASSERT_* ends the case on failure, TALLY_CHECK_* records the
// failure and goes on. Their texts take the form of TALLY_ASSERT_EQ's (check.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "tally/check.hpp"

namespace tally::detail {

enum class relation : std::uint8_t { less, less_equal, greater, greater_equal };

template <relation Op, class Left, class Right>
concept ordered_by =
    (Op == relation::less && requires(const Left& l, const Right& r) { static_cast<bool>(l < r); }) ||
    (Op == relation::less_equal &&
     requires(const Left& l, const Right& r) { static_cast<bool>(l <= r); }) ||
    (Op == relation::greater &&
     requires(const Left& l, const Right& r) { static_cast<bool>(l > r); }) ||
    (Op == relation::greater_equal &&
     requires(const Left& l, const Right& r) { static_cast<bool>(l >= r); });

// The operands' forms when `left Op right` does not hold, else nothing. A null character
// pointer against a text object is no text to order, so the check fails without asking.
template <relation Op, class Left, class Right>
std::optional<compared_values> unless_ordered(const Left& left, const Right& right) {
  if constexpr (ordered_by<Op, Left, Right>) {
    bool holds = false;
    if (!null_text_against_object(left, right)) {
      if constexpr (Op == relation::less) holds = static_cast<bool>(left < right);
      if constexpr (Op == relation::less_equal) holds = static_cast<bool>(left <= right);
      if constexpr (Op == relation::greater) holds = static_cast<bool>(left > right);
      if constexpr (Op == relation::greater_equal) holds = static_cast<bool>(left >= right);
    }
    if (holds) return std::nullopt;
    return compared_values{failure_form(left), failure_form(right)};
  } else {
    // Only the sentence of the relation asked for can fire.
    static_assert(Op != relation::less || no_comparison<Left, Right>,
                  "TALLY_ASSERT_LT and TALLY_CHECK_LT compare their operands with <, and these "
                  "two types have no < between them (or its result does not convert to bool)");
    static_assert(Op != relation::less_equal || no_comparison<Left, Right>,
                  "TALLY_ASSERT_LE and TALLY_CHECK_LE compare their operands with <=, and these "
                  "two types have no <= between them (or its result does not convert to bool)");
    static_assert(Op != relation::greater || no_comparison<Left, Right>,
                  "TALLY_ASSERT_GT and TALLY_CHECK_GT compare their operands with >, and these "
                  "two types have no > between them (or its result does not convert to bool)");
    static_assert(Op != relation::greater_equal || no_comparison<Left, Right>,
                  "TALLY_ASSERT_GE and TALLY_CHECK_GE compare their operands with >=, and these "
                  "two types have no >= between them (or its result does not convert to bool)");
    return std::nullopt;
  }
}

template <class Left, class Right>
std::optional<compared_values> unless_less(const Left& left, const Right& right) {
  return unless_ordered<relation::less>(left, right);
}
template <class Left, class Right>
std::optional<compared_values> unless_less_equal(const Left& left, const Right& right) {
  return unless_ordered<relation::less_equal>(left, right);
}
template <class Left, class Right>
std::optional<compared_values> unless_greater(const Left& left, const Right& right) {
  return unless_ordered<relation::greater>(left, right);
}
template <class Left, class Right>
std::optional<compared_values> unless_greater_equal(const Left& left, const Right& right) {
  return unless_ordered<relation::greater_equal>(left, right);
}

// The lines of a failed tolerance comparison, "\n      left: L\n     right: R\n      diff: D\n
// tolerance: T", each number in the shortest form that reads back as the same value, so the
// difference shows however small. One per floating-point type, so each value is shown as the
// type it was compared in.
std::string near_details(float left, float right, float tolerance);
std::string near_details(double left, double right, double tolerance);
std::string near_details(long double left, long double right, long double tolerance);

template <class T>
inline constexpr bool is_number = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// The lines of the failure when |left - right| <= tolerance does not hold, else nothing.
// Equal values pass (equal infinities too); a NaN on either side fails. Compared in the
// operands' common type, a floating-point one (double for integers).
template <class Left, class Right, class Tolerance>
std::optional<std::string> unless_near(const Left& left, const Right& right,
                                       const Tolerance& tolerance) {
  if constexpr (is_number<Left> && is_number<Right> && is_number<Tolerance>) {
    using common = std::common_type_t<Left, Right, Tolerance>;
    using compared = std::conditional_t<std::is_floating_point_v<common>, common, double>;
    const auto l = static_cast<compared>(left);
    const auto r = static_cast<compared>(right);
    const auto t = static_cast<compared>(tolerance);
    // |l - r| without <cmath>: a NaN on either side makes both comparisons false.
    if (l == r || (l > r ? l - r : r - l) <= t) return std::nullopt;
    return near_details(l, r, t);
  } else {
    static_assert(is_number<Left> && is_number<Right> && is_number<Tolerance>,
                  "TALLY_ASSERT_NEAR and TALLY_CHECK_NEAR take two numbers and a tolerance");
    return std::nullopt;
  }
}

}  // namespace tally::detail

// A tolerance comparison's check, written once for both forms.
#define TALLY_DETAIL_NEAR(action, left, right, tolerance, ...)                              \
  TALLY_DETAIL_NEAR_NAMED(TALLY_DETAIL_UNIQUE_NAME(tally_details_, __COUNTER__), action, left, \
                          right, tolerance, __VA_ARGS__)
#define TALLY_DETAIL_NEAR_NAMED(details, action, left, right, tolerance, ...)             \
  do {                                                                                   \
    if (auto details = ::tally::detail::unless_near((left), (right), (tolerance))) {     \
      action(::tally::detail::check_text("|left - right| <= tolerance",                  \
                                         TALLY_DETAIL_MESSAGE(__VA_ARGS__), *details),   \
             ::std::source_location::current());                                         \
    }                                                                                    \
  } while (false)

// Ordering checks, in the form of TALLY_ASSERT_EQ: "assertion `left < right` failed: MESSAGE
// \n  left: L\n right: R", the message optional.
#define TALLY_ASSERT_LT(left, right, ...) \
  TALLY_DETAIL_COMPARE(::tally::fail, "<", unless_less, (left), (right), __VA_ARGS__)
#define TALLY_ASSERT_LE(left, right, ...) \
  TALLY_DETAIL_COMPARE(::tally::fail, "<=", unless_less_equal, (left), (right), __VA_ARGS__)
#define TALLY_ASSERT_GT(left, right, ...) \
  TALLY_DETAIL_COMPARE(::tally::fail, ">", unless_greater, (left), (right), __VA_ARGS__)
#define TALLY_ASSERT_GE(left, right, ...) \
  TALLY_DETAIL_COMPARE(::tally::fail, ">=", unless_greater_equal, (left), (right), __VA_ARGS__)

// Floating-point closeness: fails when |left - right| > tolerance or either value is NaN:
// "assertion `|left - right| <= tolerance` failed: MESSAGE\n      left: L\n     right: R\n
//       diff: D\n tolerance: T", the message optional.
#define TALLY_ASSERT_NEAR(left, right, tolerance, ...) \
  TALLY_DETAIL_NEAR(::tally::fail, (left), (right), (tolerance), __VA_ARGS__)

#define TALLY_CHECK_LT(left, right, ...) \
  TALLY_DETAIL_COMPARE(::tally::fail_and_continue, "<", unless_less, (left), (right), __VA_ARGS__)
#define TALLY_CHECK_LE(left, right, ...)                                                  \
  TALLY_DETAIL_COMPARE(::tally::fail_and_continue, "<=", unless_less_equal, (left), (right), \
                       __VA_ARGS__)
#define TALLY_CHECK_GT(left, right, ...)                                                  \
  TALLY_DETAIL_COMPARE(::tally::fail_and_continue, ">", unless_greater, (left), (right), \
                       __VA_ARGS__)
#define TALLY_CHECK_GE(left, right, ...)                                                     \
  TALLY_DETAIL_COMPARE(::tally::fail_and_continue, ">=", unless_greater_equal, (left), (right), \
                       __VA_ARGS__)
#define TALLY_CHECK_NEAR(left, right, tolerance, ...) \
  TALLY_DETAIL_NEAR(::tally::fail_and_continue, (left), (right), (tolerance), __VA_ARGS__)
