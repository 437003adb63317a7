// The cases of a table of rows as the registry makes them: named by label or by index, each
// pointing at its row, made once however often a run's table is built; a table that could
// not be made is refused with its reason and tried again on the next build.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cases/row_cases.hpp"
#include "tally/rows.hpp"

namespace {

// Two row functions feed the tests through `table_of`: one counts its calls, the other throws
// while a flag is set. Counter and flag are globals of the process, and each table belongs to one
// test, so neither test disturbs what the other observes.
struct named_row {
  std::string_view label;
  int value;
};

// Goes up on every call of `labelled_rows`, not just the one that builds the static array.
int made_labelled = 0;
const auto& labelled_rows() {
  ++made_labelled;
  static const std::array rows{named_row{"first", 1}, named_row{"second", 2}};
  return rows;
}
void check_labelled(const named_row& row) {
  if (row.value < 1) throw std::logic_error("no such row");
}

bool refuse_rows = true;
const std::array<int, 3>& indexed_rows() {
  // Thrown ahead of the static array, so a refused call leaves nothing half made and a later call
  // can still succeed.
  if (refuse_rows) throw std::runtime_error("not yet");
  static const std::array rows{10, 20, 30};
  return rows;
}
void check_indexed(const int&) {}

// Rows and body are template arguments, so each pair gets its own functions, whose addresses fit
// in a constexpr descriptor.
template <auto Rows, auto Body>
constexpr tally::CaseDescriptor table_of(std::string_view name) {
  using functions = tally::detail::rows_case<Rows, Body>;
  return tally::detail::make_rows_descriptor(name, std::source_location::current(), 0, {},
                                             &functions::count, &functions::label,
                                             &functions::entry, true);
}

constexpr auto labelled = table_of<&labelled_rows, &check_labelled>("labelled");
constexpr auto indexed = table_of<&indexed_rows, &check_indexed>("indexed");

TEST(row_cases, are_named_by_label_and_made_once) {
  const auto first = tally::detail::row_cases(labelled);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 2U);
  EXPECT_EQ((*first)[0].name, "labelled::first");
  EXPECT_EQ((*first)[1].name, "labelled::second");
  for (std::size_t i = 0; i < first->size(); ++i) {
    const tally::CaseDescriptor& row = (*first)[i];
    EXPECT_EQ(row.row, i);
    EXPECT_FALSE(row.is_row_table());
    EXPECT_TRUE(tally::detail::is_row_case(row));
    // Runs `check_labelled` on the row itself; values 1 and 2 both pass its lower bound of 1.
    EXPECT_TRUE(row.row_entry(row.row).ok());
  }
  // Read only now because building and running the rows may call `labelled_rows` several times;
  // only growth from here on matters.
  const int made = made_labelled;
  const auto second = tally::detail::row_cases(labelled);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data(), first->data()) << "the same descriptors, not new ones";
  EXPECT_EQ(made_labelled, made) << "the rows were not asked for again";
}

TEST(row_cases, a_refused_table_is_tried_again_and_then_named_by_index) {
  // The refusal has to come before a successful build, whose kept cases would be returned without
  // asking `indexed_rows`.
  refuse_rows = true;
  const auto refused = tally::detail::row_cases(indexed);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("`indexed` ("), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("): its rows could not be made: not yet"), std::string::npos)
      << refused.error();

  refuse_rows = false;
  const auto made = tally::detail::row_cases(indexed);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 3U);
  // A plain int has no label, so the third row, 30, is `indexed::2`.
  EXPECT_EQ((*made)[0].name, "indexed::0");
  EXPECT_EQ((*made)[2].name, "indexed::2");
  EXPECT_EQ((*made)[2].row, 2U);
}

}  // namespace
