// The text of a failed tolerance comparison (tally/compare.hpp).
#include "tally/compare.hpp"

#include <fmt/format.h>

namespace tally::detail {
namespace {

// fmt's `{}` gives the shortest text that reads back as the same value, so two values that
// differ in their last digit show it, and so does their difference.
template <class Float>
std::string near_lines(Float left, Float right, Float tolerance) {
  const Float diff = left > right ? left - right : right - left;
  return fmt::format("\n      left: {}\n     right: {}\n      diff: {}\n tolerance: {}", left,
                     right, diff, tolerance);
}

}  // namespace

std::string near_details(float left, float right, float tolerance) {
  return near_lines(left, right, tolerance);
}

std::string near_details(double left, double right, double tolerance) {
  return near_lines(left, right, tolerance);
}

std::string near_details(long double left, long double right, long double tolerance) {
  return near_lines(left, right, tolerance);
}

}  // namespace tally::detail
