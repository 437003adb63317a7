// The start-up probe: linked with the benchmark's 10,000 self-registering trivial cases, it
// prints what their registration cost this process, in microseconds: the static links (the
// time from an initialiser that runs before all others to the start of `main`, so an upper
// bound: any other initialiser of the program counts too) and the table built from them
// (collected, sorted by name, checked for duplicate names). runner/bench/run takes medians.
//   tally_bench_startup   prints "CASES LINK_US TABLE_US"
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "cases/registry.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

struct time_stamp {
  clock_type::time_point at = clock_type::now();
};

// Priority 101, the first a program may use: taken before every initialiser of default
// priority, and each case's link is one of those.
__attribute__((init_priority(101))) const time_stamp before_links;

double microseconds(clock_type::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main() {
  const auto in_main = clock_type::now();
  const auto table = tally::detail::registered_table();
  const auto sorted = clock_type::now();
  if (!table) {
    std::fprintf(stderr, "tally_bench_startup: %s\n", table.error().c_str());
    return 1;
  }
  // The parts register out of name order: a figure for a wrong table would be worthless.
  if (!std::is_sorted(table->begin(), table->end(),
                      [](auto* a, auto* b) { return a->name < b->name; })) {
    std::fputs("tally_bench_startup: the table is not sorted by name\n", stderr);
    return 1;
  }
  fmt::print("{} {:.1f} {:.1f}\n", table->size(), microseconds(in_main - before_links.at),
             microseconds(sorted - in_main));
  return 0;
}
