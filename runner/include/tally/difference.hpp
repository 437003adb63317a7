// Where two values that a failed equality found different differ: the lines that differ
// between two texts of several lines, and the first index at which two long ranges differ.
// The lines go after the equality's usual text, so a long text or a long range need not be
// compared by eye; short values show it themselves, and their text stays as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "tally/debug.hpp"

namespace tally::detail {

// When both texts have several lines: one block per line that differs, in order of line
// number (counted from 1), "\n line N:\n  left: L\n right: R" with each line in quoted form
// and "(none)" for a line one text does not have; past the tenth block, one line that counts
// the rest. "" when either text is a single line.
std::string text_line_differences(std::string_view left, std::string_view right);

// "\n first difference at index I\n  left length: L\n right length: R" (indices from 0).
std::string range_difference(std::size_t first_difference, std::size_t left_length,
                             std::size_t right_length);

// From this many elements on, a failed equality of two ranges says where they differ.
inline constexpr std::size_t long_range = 10;

template <class T>
concept text_like = std::is_convertible_v<const T&, std::string_view> && !std::is_null_pointer_v<T>;

template <class T>
constexpr bool is_null_text(const T& value) noexcept {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr;
  } else {
    return false;
  }
}

// The lines a failed `left == right` adds after its values: the differing lines of two texts
// (see text_line_differences), or for two ranges (not texts) whose elements compare with ==
// and of which one has long_range elements or more, where they first differ and both lengths;
// "" for every other pair.
template <class Left, class Right>
std::string equality_details(const Left& left, const Right& right) {
  if constexpr (text_like<Left> && text_like<Right>) {
    if (is_null_text(left) || is_null_text(right)) return {};
    return text_line_differences(std::string_view(left), std::string_view(right));
  } else if constexpr (container_like<Left> && container_like<Right> && !text_like<Left> &&
                       !text_like<Right>) {
    if constexpr (requires { static_cast<bool>(*left.begin() == *right.begin()); }) {
      auto l = left.begin();
      auto r = right.begin();
      std::size_t index = 0;
      while (l != left.end() && r != right.end() && static_cast<bool>(*l == *r)) {
        ++l;
        ++r;
        ++index;
      }
      std::size_t left_length = index;
      std::size_t right_length = index;
      for (; l != left.end(); ++l) ++left_length;
      for (; r != right.end(); ++r) ++right_length;
      // A short range's values show where it differs at a glance. Equal elementwise and as
      // long: their == differs from the elements' (a custom one), and there is no place.
      if (left_length < long_range && right_length < long_range) return {};
      if (left_length == index && right_length == index) return {};
      return range_difference(index, left_length, right_length);
    } else {
      return {};
    }
  } else {
    return {};
  }
}

}  // namespace tally::detail
