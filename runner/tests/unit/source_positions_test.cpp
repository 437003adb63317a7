// Where tally places a case and a failed check in the source, on each compiler. The positions
// come from std::source_location, which g++ gives as the start of a macro call and clang as
// its closing parenthesis; a case's span is the same either way for a call on one line
// without attributes, and the goldens (compared without positions under clang) rely on g++'s.
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "tally/case.hpp"
#include "tally/check.hpp"

namespace {

#if defined(__clang__)
constexpr bool placed_at_the_end = true;
#else
constexpr bool placed_at_the_end = false;
#endif

constexpr std::uint32_t plain_line = __LINE__ + 1;
TALLY_CASE(spans_its_name) {}

constexpr std::uint32_t attributed_line = __LINE__ + 1;
TALLY_CASE(spans_two_lines,
           .kind = tally::case_kind::integration) {}

TEST(SourcePositions, CaseOnOneLineWithoutAttributesSpansItsName) {
  const tally::source_span& span = spans_its_name_case.span;
  EXPECT_TRUE(std::string_view(span.file).ends_with("source_positions_test.cpp")) << span.file;
  EXPECT_EQ(span.start_line, plain_line);
  EXPECT_EQ(span.end_line, plain_line);
  EXPECT_EQ(span.start_col, 12U);  // after "TALLY_CASE(" at column 1
  EXPECT_EQ(span.end_col, 12U + std::string_view("spans_its_name").size());
}

TEST(SourcePositions, CaseOverTwoLinesIsPlacedOnTheLineOfItsName) {
  const tally::source_span& span = spans_two_lines_case.span;
  if (placed_at_the_end) {
    EXPECT_EQ(span.start_line, attributed_line + 1);  // where the call ends
  } else {
    EXPECT_EQ(span.start_line, attributed_line);
    EXPECT_EQ(span.start_col, 12U);
  }
  EXPECT_EQ(span.end_line, span.start_line);
  EXPECT_EQ(span.end_col - span.start_col, std::string_view("spans_two_lines").size());
}

TEST(SourcePositions, FailedCheckIsPlacedAtItsStartOrItsEnd) {
  std::uint32_t line = 0;
  try {
    line = __LINE__ + 1;
    TALLY_ASSERT(line == 0);
  } catch (const tally::case_failure& failure) {
    EXPECT_EQ(failure.where().line(), line);
    // Column 5, or that of the closing parenthesis of "TALLY_ASSERT(line == 0)".
    EXPECT_EQ(failure.where().column(), placed_at_the_end ? 27U : 5U);
    return;
  }
  FAIL() << "no failure raised";
}

}  // namespace
