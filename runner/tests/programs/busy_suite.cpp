// Forty cases that write through every output path at once and then fail, so that the report
// shows what each captured. Any line of one case found in another case's output is a fault of
// the per-case capture.
#include <array>
#include <iostream>
#include <utility>

#include "tally/tally.hpp"

namespace {

template <std::size_t N>
void chatter() {
  for (int line = 0; line < 50; ++line) {
    std::cout << "case " << N << " cout " << line << '\n';
    std::cerr << "case " << N << " cerr " << line << '\n';
    std::clog << "case " << N << " clog " << line << '\n';
    tally::print("case {} print {}\n", N, line);
    tally::eprint("case {} eprint {}\n", N, line);
  }
  TALLY_FAIL("case {} done", N);
}

constexpr std::size_t case_count = 40;

// Names "busy_00" ... "busy_39", sorted by construction.
constexpr auto names = [] {
  std::array<std::array<char, 8>, case_count> out{};
  for (std::size_t i = 0; i < case_count; ++i) {
    out[i] = {'b', 'u', 's', 'y', '_', static_cast<char>('0' + i / 10),
              static_cast<char>('0' + i % 10), '\0'};
  }
  return out;
}();

template <std::size_t... I>
constexpr auto make_table(std::index_sequence<I...>) {
  return std::array<tally::CaseDescriptor, case_count>{tally::CaseDescriptor{
      .name = std::string_view(names[I].data(), 7),
      .span = {.file = "busy_suite.cpp", .start_line = 1, .start_col = 1, .end_line = 1,
               .end_col = 8},
      .entry = &tally::detail::entry_of<&chatter<I>>,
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
