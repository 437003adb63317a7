// A helper of the unit tests of checks: runs a body that must fail a check and gives the
// failure's text, so a test can compare it whole.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tally/check.hpp"

namespace tally_tests {

// Runs `body`, which must fail a check, and returns the failure's text; an empty text, and a
// test failure, when the check did not fail.
template <class Body>
std::string failure_text(Body body) {
  try {
    body();
  } catch (const tally::case_failure& failure) {
    return failure.message();
  }
  ADD_FAILURE() << "the check did not fail";
  return {};
}

}  // namespace tally_tests
