// The run's table made from a program's list of cases: whatever order the cases
// come in (files linked in any order, files whose names interleave), it is
// sorted by name, stable, and a name given twice is refused with every place it
// is declared.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cases/registry.hpp"

namespace {

using tally::CaseDescriptor;

tally::case_result pass() { return tally::case_result::success(); }

constexpr CaseDescriptor make(std::string_view name, std::uint32_t line) {
  return CaseDescriptor{
      .name = name, .span = {.file = "cases.cpp", .start_line = line}, .entry = &pass};
}

// Three "files", each in name order: a0..a2 (lines 1-3), b0..b2 (11-13), c0..c2 (21-23).
constexpr std::array a{make("a0", 1), make("a1", 2), make("a2", 3)};
constexpr std::array b{make("b0", 11), make("b1", 12), make("b2", 13)};
constexpr std::array c{make("c0", 21), make("c1", 22), make("c2", 23)};
// Files whose names interleave: x holds m0, m2, m4; y holds m1, m3, m5.
constexpr std::array x{make("m0", 31), make("m2", 32), make("m4", 33)};
constexpr std::array y{make("m1", 41), make("m3", 42), make("m5", 43)};
// Another declaration of b1, in a file of its own.
constexpr CaseDescriptor b1_again = make("b1", 51);

using list = std::vector<const CaseDescriptor*>;

template <std::size_t N>
void append(list& out, const std::array<CaseDescriptor, N>& file) {
  for (const CaseDescriptor& d : file) out.push_back(&d);
}

std::string names(const list& table) {
  std::string out;
  for (const CaseDescriptor* d : table) out += std::string(d->name) + ' ';
  return out;
}

std::string table_of(const list& cases) {
  const auto table = tally::detail::with_rows(cases);
  return table ? names(*table) : "refused: " + table.error();
}

TEST(CaseTable, FilesInAnyOrderMakeOneTableSortedByName) {
  struct order {
    const char* what;
    std::vector<int> files;  // 0 = a, 1 = b, 2 = c
  };
  const std::array<std::array<CaseDescriptor, 3> const*, 3> files{&a, &b, &c};
  for (const order& o : {order{"in order", {0, 1, 2}}, order{"reversed", {2, 1, 0}},
                         order{"shuffled", {1, 2, 0}}, order{"one file", {1}}}) {
    list cases;
    for (const int f : o.files) append(cases, *files[static_cast<std::size_t>(f)]);
    std::string expected;
    for (const int f : {0, 1, 2}) {
      if (std::find(o.files.begin(), o.files.end(), f) == o.files.end()) continue;
      for (const CaseDescriptor& d : *files[static_cast<std::size_t>(f)])
        expected += std::string(d.name) + ' ';
    }
    EXPECT_EQ(table_of(cases), expected) << o.what;
  }
}

TEST(CaseTable, FilesWhoseNamesInterleaveAreMerged) {
  list cases;
  append(cases, y);
  append(cases, c);
  append(cases, x);
  append(cases, a);
  EXPECT_EQ(table_of(cases), "a0 a1 a2 c0 c1 c2 m0 m1 m2 m3 m4 m5 ");
}

TEST(CaseTable, NameDeclaredTwiceIsRefusedWithBothPlacesWhereverTheyStand) {
  for (const bool own_file_first : {false, true}) {
    list cases;
    if (own_file_first) cases.push_back(&b1_again);
    append(cases, c);
    append(cases, b);
    append(cases, a);
    if (!own_file_first) cases.push_back(&b1_again);
    EXPECT_EQ(table_of(cases),
              "refused: each case needs a name of its own:\n"
              "  `b1` is declared 2 times: cases.cpp:12:0, cases.cpp:51:0")
        << own_file_first;
  }
}

TEST(CaseTable, EmptyAndSingleCaseTables) {
  EXPECT_EQ(table_of({}), "");
  EXPECT_EQ(table_of({&b[1]}), "b1 ");
}

}  // namespace
