// The runner's own expected: which side a result holds when value and error share a type, the
// error of a literal, a move-only value, the fallback of value_or, comparison with a value,
// the void form, and reading the side that is not held.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "platform/expected.hpp"

namespace {

using tally::detail::expected;
using tally::detail::unexpected;

TEST(Expected, KeepsValueAndErrorApartWhenTheyShareAType) {
  const expected<std::string, std::string> value = std::string("kept");
  const expected<std::string, std::string> error = unexpected(std::string("refused"));
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(static_cast<bool>(value));
  EXPECT_EQ(*value, "kept");
  EXPECT_EQ(value->size(), 4U);
  ASSERT_FALSE(error.has_value());
  EXPECT_FALSE(static_cast<bool>(error));
  EXPECT_EQ(error.error(), "refused");
}

TEST(Expected, TakesALiteralAsATextError) {
  const auto refuse = []() -> expected<int, std::string> { return unexpected("no digits"); };
  const auto result = refuse();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no digits");
}

TEST(Expected, MovesAMoveOnlyValueOut) {
  expected<std::unique_ptr<int>, std::error_code> result = std::make_unique<int>(7);
  ASSERT_TRUE(result.has_value());
  const std::unique_ptr<int> taken = *std::move(result);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);

  expected<std::unique_ptr<int>, std::error_code> failed =
      unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  EXPECT_EQ(std::move(failed).error(), std::errc::bad_file_descriptor);
}

TEST(Expected, ValueOrTakesTheFallbackOnlyForAnError) {
  const expected<int, std::error_code> moved = 12;
  const expected<int, std::error_code> refused =
      unexpected(std::make_error_code(std::errc::too_many_files_open));
  EXPECT_EQ(moved.value_or(3), 12);
  EXPECT_EQ(refused.value_or(3), 3);
  const expected<std::string, int> no_text = unexpected(1);
  EXPECT_EQ(no_text.value_or("fallback"), "fallback");
}

TEST(Expected, EqualsAValueOnlyWhenItHoldsThatValue) {
  const expected<unsigned, std::string> parsed = 255U;
  const expected<unsigned, std::string> refused = unexpected("too large");
  EXPECT_TRUE(parsed == 255U);
  EXPECT_TRUE(255U == parsed);
  EXPECT_FALSE(parsed == 254U);
  EXPECT_FALSE(refused == 255U);
}

TEST(Expected, VoidFormIsASuccessUntilGivenAnError) {
  const expected<void, std::string> done{};
  EXPECT_TRUE(done.has_value());
  const expected<void, std::string> refused = unexpected("cannot create /x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cannot create /x");
}

// Reading the error of a result that holds a value is a caller's bug; it throws rather than
// reading storage of another type.
TEST(Expected, ErrorOfAValueThrows) {
  const expected<int, std::string> value = 3;
  EXPECT_THROW((void)value.error(), std::exception);
  const expected<void, std::string> done{};
  EXPECT_THROW((void)done.error(), std::exception);
}

}  // namespace
