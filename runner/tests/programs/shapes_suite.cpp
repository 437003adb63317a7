// Fixture cases and rows as cases, for the runner's tests: fixtures whose set-up and
// tear-down print (so the report shows which ran and in what order), a set-up that fails, two
// fixtures with a case of one name, tables of rows named by label and by index, a failing
// row, attributes on both, and a table whose rows are made at run time from strings. With
// SHAPES_CRASH set, one row ends its process (only supervised runs may ask for that).
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tally/tally.hpp"

namespace {

// A fixture that says when it is set up and torn down, and what its count was then.
struct counter {
  counter() { tally::print("set-up\n"); }
  ~counter() { tally::print("tear-down at {}\n", count); }
  counter(const counter&) = delete;
  counter& operator=(const counter&) = delete;

  int count = 0;
  void bump() { ++count; }
};

// A fixture whose set-up fails a check: neither the body nor the tear-down may run.
struct broken_setup {
  broken_setup() {
    tally::print("set-up begins\n");
    TALLY_FAIL("the set-up cannot reach its {}", "database");
  }
  ~broken_setup() { tally::print("tear-down must not run\n"); }
  broken_setup(const broken_setup&) = delete;
  broken_setup& operator=(const broken_setup&) = delete;
};

struct greeting {
  std::string text = "hello";
};

struct add_row {
  std::string_view label;
  int a;
  int b;
  int sum;
};

// A row whose label is made at run time.
struct word_row {
  std::string label;
  std::size_t length;
};

std::vector<word_row> words() {
  std::vector<word_row> rows;
  for (const std::string word : {"one", "three", "eleven"}) {
    rows.push_back({"w-" + word, word.size()});
  }
  return rows;
}

int* volatile nowhere = nullptr;

}  // namespace

TALLY_CASE_F(counter, starts_at_zero) { TALLY_ASSERT_EQ(count, 0); }

TALLY_CASE_F(counter, counts_up) {
  bump();
  bump();
  TALLY_ASSERT_EQ(count, 2);
}

TALLY_CASE_F(counter, fails_in_body) {
  bump();
  tally::print("body ran\n");
  TALLY_ASSERT_EQ(count, 5, "the count after one bump");
}

TALLY_CASE_F(counter, throws_in_body) {
  bump();
  throw std::runtime_error("the body threw");
}

TALLY_CASE_F(counter, is_fresh) { TALLY_ASSERT_EQ(count, 0); }

TALLY_CASE_F(counter, is_ignored, .ignored = true,
             .ignore_reason = "a fixture case may be ignored") {
  TALLY_FAIL("an ignored case must not run");
}

TALLY_CASE_F(counter, expects_failure,
             .should_fail = {tally::expected_failure_kind::containing, "count is 1"}) {
  bump();
  TALLY_FAIL("count is {}", count);
}

TALLY_CASE_F(broken_setup, never_runs_body) { tally::print("body must not run\n"); }

TALLY_CASE_F(greeting, is_fresh) { TALLY_ASSERT_EQ(text, "hello"); }

TALLY_CASES(adds, (std::array{add_row{"small", 1, 2, 3}, add_row{"negative", -1, -2, -3},
                              add_row{"wrong", 2, 2, 5}})) {
  TALLY_ASSERT_EQ(row.a + row.b, row.sum, "{} + {}", row.a, row.b);
}

TALLY_CASES(squares, (std::array{1, 2, 3})) { TALLY_ASSERT(row * row >= row); }

TALLY_CASES(counts_letters, words(), .kind = tally::case_kind::integration) {
  TALLY_ASSERT_EQ(row.label.size() - 2, row.length);
}

TALLY_CASES(skipped_rows, (std::array{7, 8}), .ignored = true,
            .ignore_reason = "attributes hold for every row") {
  TALLY_FAIL("an ignored row must not run: {}", row);
}

TALLY_CASES(no_rows, (std::array<int, 0>{})) { TALLY_FAIL("a table without rows has no case"); }

TALLY_CASES(crashes, (std::array{add_row{"before", 0, 0, 0}, add_row{"null_write", 0, 0, 0},
                                 add_row{"after", 0, 0, 0}})) {
  if (row.label == "null_write" && std::getenv("SHAPES_CRASH") != nullptr) *nowhere = 1;
}
