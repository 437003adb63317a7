// Two hundred quick cases for the terse form's line handling: enough marks for two progress
// lines, one ignored case, and a failure in the middle of a line of marks.
#include <array>
#include <utility>

#include "tally/tally.hpp"

namespace {

constexpr std::size_t case_count = 200;
constexpr std::size_t failing = 120;
constexpr std::size_t ignored = 50;

template <std::size_t N>
void quick() {
  TALLY_ASSERT(N != failing);
}

// Names "many_000" ... "many_199", sorted by construction.
constexpr auto names = [] {
  std::array<std::array<char, 9>, case_count> out{};
  for (std::size_t i = 0; i < case_count; ++i) {
    out[i] = {'m', 'a', 'n', 'y', '_', static_cast<char>('0' + i / 100),
              static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10), '\0'};
  }
  return out;
}();

template <std::size_t... I>
constexpr auto make_table(std::index_sequence<I...>) {
  return std::array<tally::CaseDescriptor, case_count>{tally::CaseDescriptor{
      .name = std::string_view(names[I].data(), 8),
      .ignored = I == ignored,
      .span = {.file = "many_suite.cpp", .start_line = 1, .start_col = 1, .end_line = 1,
               .end_col = 9},
      .entry = &tally::detail::entry_of<&quick<I>>,
  }...};
}

constexpr auto descriptors = make_table(std::make_index_sequence<case_count>{});

template <std::size_t... I>
constexpr auto make_pointers(std::index_sequence<I...>) {
  return std::array<const tally::CaseDescriptor*, case_count>{&descriptors[I]...};
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr auto table = make_pointers(std::make_index_sequence<case_count>{});
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
