// The lines a failed equality adds to say where two texts of several lines, or two ranges,
// differ (tally/difference.hpp).
#include "tally/difference.hpp"

#include <vector>

#include <fmt/format.h>

namespace tally::detail {
namespace {

// Enough to find the place; a text that differs everywhere would otherwise be shown twice.
constexpr std::size_t shown_line_differences = 10;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::string line_form(const std::vector<std::string_view>& lines, std::size_t index) {
  return index < lines.size() ? debug_quoted(lines[index]) : std::string("(none)");
}

}  // namespace

std::string text_line_differences(std::string_view left, std::string_view right) {
  // A single line against anything is shown whole by the values themselves.
  if (left.find('\n') == std::string_view::npos || right.find('\n') == std::string_view::npos) {
    return {};
  }
  const std::vector<std::string_view> left_lines = lines_of(left);
  const std::vector<std::string_view> right_lines = lines_of(right);
  const std::size_t count = std::max(left_lines.size(), right_lines.size());
  std::string out;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool same = i < left_lines.size() && i < right_lines.size() &&
                      left_lines[i] == right_lines[i];
    if (same) continue;
    if (++differing <= shown_line_differences) {
      out += fmt::format("\n line {}:\n  left: {}\n right: {}", i + 1, line_form(left_lines, i),
                         line_form(right_lines, i));
    }
  }
  if (differing > shown_line_differences) {
    const std::size_t more = differing - shown_line_differences;
    out += fmt::format("\n \u2026 and {} more differing line{}", more, more == 1 ? "" : "s");
  }
  return out;
}

std::string range_difference(std::size_t first_difference, std::size_t left_length,
                             std::size_t right_length) {
  return fmt::format("\n first difference at index {}\n  left length: {}\n right length: {}",
                     first_difference, left_length, right_length);
}

}  // namespace tally::detail
