// Built with AddressSanitizer on this program alone: one case leaks a block, one does not. A
// leak is a fault of the case that made it, so the runner must name that case, with
// LeakSanitizer's report as its output, and let the clean case pass.
#include <array>

#include "tally/tally.hpp"

namespace {

// Not inlined, so the allocation keeps a frame of its own in LeakSanitizer's report.
[[gnu::noinline]] void drop_a_block() {
  int* volatile block = new int[64];
  block[0] = 1;
}

}  // namespace

TALLY_CASE(frees_what_it_takes) {
  auto* block = new int[64];
  block[0] = 1;
  delete[] block;
}

TALLY_CASE(leaks_a_block) { drop_a_block(); }

int main(int argc, char** argv) {
  static constexpr std::array<const tally::CaseDescriptor*, 2> table{&frees_what_it_takes_case,
                                                                     &leaks_a_block_case};
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
