// Built with --coverage on this program alone: each case calls a function only it calls, and
// both call one they share. What the workers executed must reach the .gcda file like the
// counts of a program that ran its cases itself, summed over every worker.
#include <array>

#include "tally/tally.hpp"

namespace {

[[gnu::noinline]] int only_first(int x) {
  return x * 3 + 1;  // counted: only_first
}

[[gnu::noinline]] int only_second(int x) {
  return x * 5 + 2;  // counted: only_second
}

[[gnu::noinline]] int shared(int x) {
  return x + 7;  // counted: shared
}

// Runs once, in the supervisor, before any worker exists: every worker starts from a copy of
// its count, which must not be written again from each of them.
[[gnu::noinline]] void before_the_run() {
  static volatile int runs = 0;
  runs = runs + 1;  // counted: before_the_run
}

}  // namespace

TALLY_CASE(first_calls_its_function) {
  const volatile int seed = 2;
  TALLY_ASSERT_EQ(shared(only_first(seed)), 14);
}

TALLY_CASE(second_calls_its_function) {
  const volatile int seed = 2;
  TALLY_ASSERT_EQ(shared(only_second(seed)), 19);
}

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 2> table{&first_calls_its_function_case,
                                                                     &second_calls_its_function_case};
  static_assert(tally::is_sorted_by_name(table));
  before_the_run();
  tally::test_main(argc, argv, table);
}
