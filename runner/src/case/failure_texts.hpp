// The failure text of a case, held to a bound: a case whose go-on checks fail by the hundred
// thousand must not grow its worker's memory without limit, nor give a report a text that XML
// parsers refuse. The first failures and the last ones are kept whole, with the count of those
// between them; a single text past its share keeps its first and last bytes.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace tally::detail {

// The most a case's failure text holds (the junit `message`, what `.should_fail` matches).
inline constexpr std::size_t failure_text_bound = std::size_t{64} << 10;

// `text` whole when it is within `bound` bytes; else its first and last bytes around
// omitted_line (bounded_output.hpp), `bound` bytes in all at most.
std::string cut_to_bound(std::string text, std::size_t bound);

// "… N failed checks omitted …": the paragraph that stands for the go-on failures left out.
std::string omitted_failures_paragraph(std::size_t omitted);

// The texts of a case's go-on failures, in the order they were added: the first ones while
// they fit in a quarter of failure_text_bound, the last ones within another quarter, and the
// count of those dropped between them. Each text is cut to a quarter first. Not thread-safe:
// the failure log guards it.
class go_on_texts {
 public:
  void add(std::string text);
  [[nodiscard]] bool empty() const noexcept { return head_.empty(); }
  // Every text added, kept or not.
  [[nodiscard]] std::size_t count() const noexcept {
    return head_.size() + omitted_ + tail_.size();
  }

  // The kept texts, each apart from the next by a blank line, omitted_failures_paragraph in
  // place of those dropped. Leaves the object empty.
  std::string take_joined();
  // The kept texts, in order, without the paragraph: those dropped between the first and the
  // last ones are only counted. Leaves the object empty.
  std::vector<std::string> take_kept();

 private:
  std::vector<std::string> head_;
  std::size_t head_bytes_ = 0;
  std::deque<std::string> tail_;
  std::size_t tail_bytes_ = 0;
  std::size_t omitted_ = 0;
};

// The text of a case's ending when go-on checks failed before it: their texts and then the
// ending's own (`last`, "" when the case ended well), each apart from the next by a blank
// line; within failure_text_bound, `last` getting what the go-on texts leave. One failure
// alone keeps its text as it is, up to the bound.
std::string joined_failure_texts(go_on_texts go_on, std::string last);

}  // namespace tally::detail
