// What every kiv test file includes besides tally: the diagnostic form of kiv's error types.
// The files only declare their cases; tally::main collects them into the one kiv_tests
// program and runs them in order of name.
#pragma once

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
