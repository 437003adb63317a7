// An unnamed temporary file that report texts are appended to and read back from in pieces:
// what a run keeps for its end (outputs for the closing sections, the junit body) lives on
// disk rather than in memory, so a run's memory does not grow with what its cases print.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace tally::detail {

// Move-only owner of the file; the file is created at the first append, in TMPDIR (else
// /tmp), and disappears with its descriptor.
class spill_file {
 public:
  spill_file() noexcept = default;

  // Appends `text` and returns its offset. Returns nothing when the file cannot be created
  // or written; the file then keeps what it held before the call and takes no more, so the
  // caller keeps this text and every later one itself.
  std::optional<std::size_t> append(std::string_view text) noexcept;

  // Appends to `out` the `length` bytes at `offset`, which an earlier append returned.
  // Throws std::system_error when they cannot all be read back.
  void read(std::size_t offset, std::size_t length, std::string& out) const;

  // Bytes appended so far.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  unique_fd fd_;
  std::size_t size_ = 0;
  bool refused_ = false;  // a create or write failed: the file takes nothing more
};

}  // namespace tally::detail
