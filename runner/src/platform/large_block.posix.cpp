// Large blocks on POSIX: aligned to the huge-page size and, on Linux, marked with
// MADV_HUGEPAGE, which the kernel honours when transparent huge pages are enabled for such
// ranges ("madvise" or "always"); elsewhere, or refused, the block is ordinary memory.
#include "platform/large_block.hpp"

#include <sys/mman.h>

#include <new>

namespace tally::detail {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
// Below this a block takes ordinary pages: a huge page would hold more than twice its size.
constexpr std::size_t huge_threshold = std::size_t{1} << 20;

}  // namespace

large_block::large_block(std::size_t bytes) : memory_() {
  if (bytes < huge_threshold) {
    memory_.reset(std::malloc(bytes == 0 ? 1 : bytes));
  } else {
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    memory_.reset(std::aligned_alloc(huge_page, rounded));
#if defined(MADV_HUGEPAGE)
    // A hint: if it is refused, the block is ordinary memory.
    if (memory_) (void)::madvise(memory_.get(), rounded, MADV_HUGEPAGE);
#endif
  }
  if (!memory_) throw std::bad_alloc();
}

}  // namespace tally::detail
