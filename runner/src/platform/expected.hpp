// A value or the error that stands in its place: the part of C++23's std::expected the runner
// uses. tally builds with standard libraries that lack std::expected (libstdc++ 11), or whose
// <expected> a supported compiler cannot read (libstdc++ 12 under clang 16), so the runner
// carries this small one instead of choosing per toolchain: one type, one behaviour everywhere.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tally::detail {

// The error of a failed step, on its way into an expected: `return unexpected(message);`.
template <class E>
class unexpected {
 public:
  template <class G = E>
    requires(!std::is_same_v<std::remove_cvref_t<G>, unexpected> && std::is_constructible_v<E, G>)
  constexpr explicit unexpected(G&& error) : error_(std::forward<G>(error)) {}

  [[nodiscard]] constexpr const E& error() const& noexcept { return error_; }
  [[nodiscard]] constexpr E& error() & noexcept { return error_; }
  [[nodiscard]] constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

// A literal error deduces to `unexpected<const char*>`, which converts into any expected whose
// error type can be made from it (std::string).
template <class E>
unexpected(E) -> unexpected<E>;

namespace expected_internal {
template <class>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
}  // namespace expected_internal

// Holds a T (has_value()) or an E (error()). Reading the side that is not held is a
// precondition violation, as with std::expected; unlike it, that never reads storage of another
// type: error() on a value throws (the variant's or the optional's exception). No monadic
// operations and no value(): the runner does not use them.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected()
    requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}

  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             !expected_internal::is_unexpected<std::remove_cvref_t<U>> &&
             std::is_constructible_v<T, U>)
  constexpr explicit(!std::is_convertible_v<U, T>) expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  // Implicit, so that a function returns `unexpected(...)` as it would a value.
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr expected(const unexpected<G>& failure)
      : state_(std::in_place_index<1>, failure.error()) {}

  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr expected(unexpected<G>&& failure)
      : state_(std::in_place_index<1>, std::move(failure).error()) {}

  [[nodiscard]] constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // Precondition for these five: has_value(). A breach ends the program (std::get throws out of
  // a noexcept function) rather than read storage of another type. std::get, not
  // std::get_if: g++ 11 sees a possibly null pointer in the latter and warns at every use.
  [[nodiscard]] constexpr const T& operator*() const& noexcept { return std::get<0>(state_); }
  [[nodiscard]] constexpr T& operator*() & noexcept { return std::get<0>(state_); }
  [[nodiscard]] constexpr T&& operator*() && noexcept { return std::get<0>(std::move(state_)); }
  [[nodiscard]] constexpr const T* operator->() const noexcept { return &std::get<0>(state_); }
  [[nodiscard]] constexpr T* operator->() noexcept { return &std::get<0>(state_); }

  // The value, or `fallback` in its place.
  template <class U>
  [[nodiscard]] constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  [[nodiscard]] constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

  // True when the result holds a value equal to `value`; an error equals no value.
  template <class U>
    requires(!expected_internal::is_unexpected<U>)
  [[nodiscard]] friend constexpr bool operator==(const expected& result, const U& value) {
    return result.has_value() && *result == value;
  }

  // Precondition: !has_value().
  [[nodiscard]] constexpr const E& error() const& { return std::get<1>(state_); }
  [[nodiscard]] constexpr E& error() & { return std::get<1>(state_); }
  [[nodiscard]] constexpr E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  // Indexed, not typed: T and E may be the same type (a text or an error text).
  std::variant<T, E> state_;
};

// A step that yields nothing but may fail.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() noexcept = default;

  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr expected(const unexpected<G>& failure)
      : error_(failure.error()) {}

  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr expected(unexpected<G>&& failure)
      : error_(std::move(failure).error()) {}

  [[nodiscard]] constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // Precondition: !has_value().
  [[nodiscard]] constexpr const E& error() const& { return error_.value(); }
  [[nodiscard]] constexpr E& error() & { return error_.value(); }
  [[nodiscard]] constexpr E&& error() && { return std::move(error_).value(); }

 private:
  std::optional<E> error_;
};

}  // namespace tally::detail
