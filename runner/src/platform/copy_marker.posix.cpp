// Linux implementation of the copy marker: one anonymous page advised MADV_WIPEONFORK, which
// every child made without CLONE_VM gets zero-filled, whatever system call made it.
#include "platform/copy_marker.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace tally::detail {

copy_marker::copy_marker() noexcept : pid_(::getpid()) {
  const long size = ::sysconf(_SC_PAGESIZE);
  void* page = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  if (::madvise(page, static_cast<std::size_t>(size), MADV_WIPEONFORK) != 0) {
    ::munmap(page, static_cast<std::size_t>(size));  // a kernel without it: compare pids
    return;
  }
  page_ = static_cast<volatile unsigned char*>(page);
  *page_ = 1;
}

copy_marker::~copy_marker() {
  if (page_ != nullptr) {
    ::munmap(const_cast<unsigned char*>(page_), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  }
}

bool copy_marker::is_copy() const noexcept {
  if (page_ != nullptr) return *page_ != 1;
  return ::getpid() != pid_;
}

}  // namespace tally::detail
