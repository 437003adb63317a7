// The diagnostic form of a value, as failure texts show it: integers in decimal, booleans as
// true/false, texts in double quotes with special characters escaped. A program extends it
// for its own types with an overload `std::string tally_debug(const T&)` found by ADL.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace tally {

// A text in double quotes: \" \\ \n \r \t \0 escaped, other control characters and invalid
// UTF-8 bytes as \u{hex} and \x{hex}; everything else as it stands.
std::string debug_quoted(std::string_view text);

template <class T>
std::string debug(const T& value) {
  if constexpr (requires { tally_debug(value); }) {
    return tally_debug(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    return debug_quoted(std::string_view(&value, 1));
  } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    return fmt::format("{}", value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return debug_quoted(std::string_view(value));
  } else if constexpr (requires { value.has_value(); *value; }) {
    return value.has_value() ? fmt::format("Some({})", debug(*value)) : std::string("None");
  } else {
    return fmt::format("{}", value);
  }
}

}  // namespace tally
