// A small fixed suite for the runner's golden tests: one case that passes, one that fails an
// equality check after printing, one ignored with a reason, one expected to fail, one that
// returns a failing status, and one benchmark.
#include <iostream>

#include "tally/bench.hpp"
#include "tally/tally.hpp"

namespace {

struct exit_code {
  int code;
  [[nodiscard]] int status_code() const { return code; }
};

}  // namespace

TALLY_CASE(adds_small_numbers) { TALLY_ASSERT_EQ(2 + 2, 4); }

TALLY_CASE(compares_greetings) {
  std::cout << "comparing greetings\n";
  const std::string greeting = "hello\tworld";
  TALLY_ASSERT_EQ(greeting, std::string("hello world"), "greeting for {}", "tally");
}

TALLY_CASE(needs_network, .ignored = true, .ignore_reason = "no network in CI") {
  TALLY_FAIL("must not run");
}

TALLY_CASE(rejects_empty_name,
           .should_fail = {tally::expected_failure_kind::containing, "empty name"}) {
  tally::fail("refused: empty name");
}

// A case whose function returns a termination value instead of void.
static exit_code returns_status() { return exit_code{3}; }
static constexpr tally::CaseDescriptor returns_status_case = tally::detail::make_descriptor(
    "returns_status", std::source_location::current(), 0, {},
    &tally::detail::entry_of<&returns_status>, nullptr, true);

TALLY_BENCH(sums_a_range) {
  bencher.iter([] {
    int sum = 0;
    for (int i = 0; i < 100; ++i) tally::black_box(sum += i);
    return sum;
  });
}

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 6> table{
      &adds_small_numbers_case, &compares_greetings_case, &needs_network_case,
      &rejects_empty_name_case, &returns_status_case, &sums_a_range_case};
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
