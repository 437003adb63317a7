// The outputs a run keeps for its closing sections (failures, failures by time, successes
// with --show-output): small ones in memory up to a total budget, the rest in a temporary
// file, read back one entry at a time when the sections are written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/spill_file.hpp"
#include "tally/case.hpp"

namespace tally::detail {

// Entries in the order they were appended. Move-only (it owns its file).
class output_store {
 public:
  static constexpr std::size_t default_memory_budget = std::size_t{1} << 20;

  // Texts stay in memory while their total is within `memory_budget` bytes.
  explicit output_store(std::size_t memory_budget = default_memory_budget) noexcept
      : budget_(memory_budget) {}

  // Keeps `text` as the output of `descriptor` (not owned; it outlives the store) and
  // returns the entry's index. A text that does not fit the budget goes to the file; when
  // the file cannot be written it stays in memory, past the budget, rather than be lost.
  std::size_t append(const CaseDescriptor* descriptor, std::string text);

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

  // Precondition for the three: index < size().
  [[nodiscard]] const CaseDescriptor& descriptor(std::size_t index) const {
    return *entries_[index].descriptor;
  }
  [[nodiscard]] std::size_t text_size(std::size_t index) const {
    return entries_[index].size;
  }
  // The entry's text, read back from the file when it went there. Throws std::system_error
  // when it cannot be read back.
  [[nodiscard]] std::string text(std::size_t index) const;

  // Bytes of text held in memory.
  [[nodiscard]] std::size_t bytes_in_memory() const noexcept { return in_memory_; }

 private:
  struct entry {
    const CaseDescriptor* descriptor = nullptr;
    std::size_t size = 0;
    bool in_file = false;
    std::size_t offset = 0;  // in the file, when in_file
    std::string text;        // when not in_file
  };

  std::size_t budget_;
  std::size_t in_memory_ = 0;
  std::vector<entry> entries_;
  spill_file file_;
};

}  // namespace tally::detail
