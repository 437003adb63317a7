// The diagnostic form of a value, as failure texts show it. Integers stand in decimal,
// booleans as true/false, texts in double quotes with special characters escaped, optionals
// as Some(...)/None. Any other type is shown, in this order of preference, by:
//   1. an overload `std::string tally_debug(const T&)` found by argument-dependent lookup,
//      tally's own customisation point (it wins, as it is written for failure texts);
//   2. an fmt formatter for T;
//   3. an output operator `std::ostream& operator<<(std::ostream&, const T&)`;
//   4. its elements, for a container ("[1, 2, 3]"), or its two members, for a pair;
//   5. its bytes: "<8-byte object: 03 00 00 00 05 00 00 00>".
// So a check compiles for every type its comparison compiles for. A null pointer shows as
// nullptr, a character pointer included. Containers nested past a fixed depth show as "[…]",
// so a range whose elements are ranges of its own kind cannot recurse without end.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

namespace tally {

// A text in double quotes: \" \\ \n \r \t \0 escaped, other control characters and invalid
// UTF-8 bytes as \u{hex} and \x{hex}; everything else as it stands.
std::string debug_quoted(std::string_view text);

// The object representation of a value of `size` bytes: "<N-byte object: hex bytes>", the
// first 32 bytes and "…" for a larger one.
std::string debug_bytes(const void* object, std::size_t size);

namespace detail {

// Runs `write(stream, object)` on a string stream and returns what it wrote. Not a template,
// so the stream headers stay out of every test file.
std::string debug_streamed(const void* object, void (*write)(std::ostream&, const void*));

template <class T>
concept has_tally_debug = requires(const T& value) {
  { tally_debug(value) } -> std::convertible_to<std::string>;
};

template <class T>
concept streamable = requires(std::ostream& stream, const T& value) { stream << value; };

template <class T>
concept container_like = requires(const T& value) {
  value.begin() != value.end();
  *value.begin();
};

template <class T>
concept pair_like = requires(const T& value) {
  value.first;
  value.second;
};

// One level of container elements being shown on the calling thread, for as long as it
// lives. Past the deepest level shown, `too_deep` says so and the container is not entered.
class element_level {
 public:
  element_level() noexcept;
  ~element_level();
  element_level(const element_level&) = delete;
  element_level& operator=(const element_level&) = delete;

  [[nodiscard]] bool too_deep() const noexcept { return too_deep_; }

 private:
  bool too_deep_;
};

}  // namespace detail

template <class T>
std::string debug(const T& value) {
  if constexpr (detail::has_tally_debug<T>) {
    return tally_debug(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    return debug_quoted(std::string_view(&value, 1));
  } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    return fmt::format("{}", value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> &&
                       !std::is_null_pointer_v<T>) {  // before C++23 nullptr converts too
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) return "nullptr";
    }
    return debug_quoted(std::string_view(value));
  } else if constexpr (requires { value.has_value(); *value; }) {
    return value.has_value() ? fmt::format("Some({})", debug(*value)) : std::string("None");
  } else if constexpr (std::is_enum_v<T>) {
    return fmt::format("{}", static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return value == nullptr ? std::string("nullptr")
                            : fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(value));
  } else if constexpr (fmt::is_formattable<T>::value) {
    return fmt::format("{}", value);
  } else if constexpr (detail::streamable<T>) {
    return detail::debug_streamed(&value, [](std::ostream& stream, const void* object) {
      stream << *static_cast<const T*>(object);
    });
  } else if constexpr (detail::container_like<T>) {
    const detail::element_level level;
    if (level.too_deep()) return "[\u2026]";
    std::string out = "[";
    for (const auto& element : value) {
      if (out.size() > 1) out += ", ";
      out += debug(element);
    }
    return out + "]";
  } else if constexpr (detail::pair_like<T>) {
    return "(" + debug(value.first) + ", " + debug(value.second) + ")";
  } else {
    return debug_bytes(&value, sizeof value);
  }
}

namespace detail {

// Runs `show(object)` and returns its text; when it throws, a text that says so instead
// ("<printing failed: WHAT>"). Not a template, so the catch is compiled with exceptions even
// for a file built without them.
std::string shown_or_failure(const void* object, std::string (*show)(const void*));

// The diagnostic form of a value for a failure text: debug(value), except that a way of
// printing that throws cannot take the failure's text and location with it.
template <class T>
std::string failure_form(const T& value) {
  return shown_or_failure(&value, [](const void* object) {
    return debug(*static_cast<const T*>(object));
  });
}

}  // namespace detail
}  // namespace tally
