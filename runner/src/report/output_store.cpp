// Outputs for the closing sections, in memory while small, else in the temporary file.
#include "report/output_store.hpp"

#include <utility>

namespace tally::detail {

std::size_t output_store::append(const CaseDescriptor* descriptor, std::string text) {
  entry e;
  e.descriptor = descriptor;
  e.size = text.size();
  const bool fits = in_memory_ + text.size() <= budget_;
  std::optional<std::size_t> offset;
  if (!fits) offset = file_.append(text);
  if (offset) {
    e.in_file = true;
    e.offset = *offset;
  } else {
    in_memory_ += text.size();
    e.text = std::move(text);
  }
  entries_.push_back(std::move(e));
  return entries_.size() - 1;
}

std::string output_store::text(std::size_t index) const {
  const entry& e = entries_[index];
  if (!e.in_file) return e.text;
  std::string out;
  file_.read(e.offset, e.size, out);
  return out;
}

}  // namespace tally::detail
