// Windows implementation of large_block: the heap's own, aligned for any object. The system
// gives large pages to privileged processes only, so there is nothing to ask for.
#include "platform/large_block.hpp"

#include <new>

namespace tally::detail {

large_block::large_block(std::size_t bytes) : memory_(std::malloc(bytes == 0 ? 1 : bytes)) {
  if (!memory_) throw std::bad_alloc();
}

}  // namespace tally::detail
