// Many quick passing cases and one that hangs under a time limit of 1 s: enough verdicts to
// fill a pipe the report goes to, and to have frames in flight whenever a signal comes.
// `--skip hangs` leaves the 4,001 quick cases.
#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "tally/tally.hpp"

namespace {

constexpr std::size_t quick_count = 4001;
constexpr std::size_t name_length = 10;  // "quick_0000"

void quick() { TALLY_ASSERT(true); }

// Names "quick_0000" ... "quick_4000", sorted by construction.
constexpr auto names = [] {
  std::array<std::array<char, name_length + 1>, quick_count> out{};
  for (std::size_t i = 0; i < quick_count; ++i) {
    out[i] = {'q', 'u', 'i', 'c', 'k', '_', static_cast<char>('0' + i / 1000),
              static_cast<char>('0' + i / 100 % 10), static_cast<char>('0' + i / 10 % 10),
              static_cast<char>('0' + i % 10), '\0'};
  }
  return out;
}();

template <std::size_t... I>
constexpr auto make_descriptors(std::index_sequence<I...>) {
  return std::array<tally::CaseDescriptor, quick_count>{tally::CaseDescriptor{
      .name = std::string_view(names[I].data(), name_length),
      .span = {.file = "crowded_suite.cpp", .start_line = 1, .start_col = 1, .end_line = 1,
               .end_col = 1 + name_length},
      .entry = &tally::detail::entry_of<&quick>,
  }...};
}

constexpr auto descriptors = make_descriptors(std::make_index_sequence<quick_count>{});

}  // namespace

TALLY_CASE(hangs, .timeout = std::chrono::seconds{1}) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

namespace {

template <std::size_t... I>
constexpr auto make_table(std::index_sequence<I...>) {
  return std::array<const tally::CaseDescriptor*, quick_count + 1>{&hangs_case, &descriptors[I]...};
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr auto table = make_table(std::make_index_sequence<quick_count>{});
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
