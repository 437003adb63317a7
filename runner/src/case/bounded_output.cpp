// The bounded capture sink: a head kept whole and, once the bound is passed, a ring of the
// most recent bytes, so memory stays at the bound whatever a case prints.
#include "case/bounded_output.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tally::detail {

std::string omitted_line(std::size_t omitted) {
  return fmt::format("\n… {} bytes omitted …\n", omitted);
}

void bounded_output::append(std::string_view text) {
  if (text.empty()) return;
  const bool was_within = total_ <= bound_;
  total_ += text.size();
  if (total_ <= bound_) {
    head_.append(text);
    return;
  }
  if (was_within) {
    start_ring(text);
    return;
  }
  const std::size_t capacity = half();
  if (capacity == 0) return;
  if (text.size() >= capacity) {
    ring_.assign(text.substr(text.size() - capacity));
    ring_start_ = 0;
    return;
  }
  // Overwrite the oldest bytes, in at most two pieces around the ring's end.
  const std::size_t first = std::min(text.size(), capacity - ring_start_);
  ring_.replace(ring_start_, first, text.substr(0, first));
  ring_.replace(0, text.size() - first, text.substr(first));
  ring_start_ = (ring_start_ + text.size()) % capacity;
}

// The bound has just been passed by `text`: the last bound/2 bytes of head_ + text become the
// ring, and head_ keeps its first bound/2.
void bounded_output::start_ring(std::string_view text) {
  const std::size_t capacity = half();
  ring_.clear();
  ring_.reserve(capacity);
  if (text.size() >= capacity) {
    ring_.assign(text.substr(text.size() - capacity));
  } else {
    const std::size_t from_head = capacity - text.size();  // head_ holds more: total_ > bound_
    ring_.assign(head_, head_.size() - from_head, from_head);
    ring_.append(text);
  }
  ring_start_ = 0;
  if (head_.size() >= capacity) {
    head_.resize(capacity);
  } else {
    head_.append(text.substr(0, capacity - head_.size()));
  }
  head_.shrink_to_fit();
}

std::string bounded_output::take() {
  std::string out = std::exchange(head_, std::string());
  if (total_ > bound_) {
    out += omitted_line(total_ - 2 * half());
    out.append(ring_, ring_start_);
    out.append(ring_, 0, ring_start_);
  }
  ring_ = std::string();
  ring_start_ = 0;
  total_ = 0;
  return out;
}

}  // namespace tally::detail
