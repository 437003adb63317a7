// Memory for many records made at once, such as the cases of a large table of rows. A block
// of a mebibyte or more is offered to the system for huge pages, so that touching it the first
// time costs one page fault per 2 MiB instead of one per 4 KiB page; on a virtual machine
// those faults are most of the cost of making ten thousand cases. The POSIX implementation
// is large_block.posix.cpp.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tally::detail {

class large_block {
 public:
  // Allocates `bytes` (at least 1), aligned for any object. Throws std::bad_alloc.
  explicit large_block(std::size_t bytes);

  [[nodiscard]] void* data() const noexcept { return memory_.get(); }

 private:
  struct release {
    void operator()(void* memory) const noexcept { std::free(memory); }
  };
  std::unique_ptr<void, release> memory_;
};

}  // namespace tally::detail
