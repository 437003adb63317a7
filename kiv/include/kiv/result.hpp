// A small result type: a value, or an error that says what went wrong.
// kiv's parsers are also built with a compiler whose standard library lacks a usable
// std::expected (the fuzzing toolchain), so the library carries this one of its own.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace kiv {

// Wraps an error on its way into a result, so that a result<E, E> stays unambiguous.
template <class E>
struct failure {
  E error;
};

template <class E>
failure<std::decay_t<E>> fail(E&& error) {
  return failure<std::decay_t<E>>{std::forward<E>(error)};
}

// Holds either a T or an E. Accessing the side that is not held is a precondition
// violation (std::get throws std::bad_variant_access).
template <class T, class E>
class [[nodiscard]] result {
 public:
  using value_type = T;
  using error_type = E;

  result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <class F>
    requires std::is_constructible_v<E, F>
  result(failure<F> f) : state_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// The value-less form: success, or an error.
template <class E>
class [[nodiscard]] result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  result() = default;
  template <class F>
    requires std::is_constructible_v<E, F>
  result(failure<F> f) : error_(std::move(f.error)), failed_(true) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  void operator*() const noexcept {}

  E& error() & { return error_; }
  const E& error() const& { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace kiv
