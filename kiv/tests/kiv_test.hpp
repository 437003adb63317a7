// What every kiv test file includes besides tally: the diagnostic form of kiv's error
// types, and KIV_TEST_TABLE, with which each file hands its cases to the one kiv_tests
// program (main.cpp merges the files' tables into one table sorted by name).
#pragma once

#include <array>
#include <concepts>
#include <string>

#include <tally/tally.hpp>

namespace kiv {

// Failure texts show a kiv error by its message (found by tally::debug through ADL).
template <class E>
  requires requires(const E& e) {
    { e.message() } -> std::convertible_to<std::string>;
  }
std::string tally_debug(const E& error) {
  return error.message();
}

}  // namespace kiv

// A name-sorted array of the file's descriptors, checked at compile time, published as
// kiv_tests::<table_name>.
#define KIV_TEST_TABLE(table_name, ...)                                                     \
  namespace {                                                                               \
  constexpr std::array table_name##_sorted{__VA_ARGS__};                                    \
  static_assert(::tally::is_sorted_by_name(table_name##_sorted),                            \
                #table_name " must list its cases in byte order of their names");           \
  }                                                                                         \
  namespace kiv_tests {                                                                     \
  extern const ::tally::case_table table_name;                                              \
  const ::tally::case_table table_name{table_name##_sorted};                                \
  }
