// Bounding a case's failure text: the go-on texts kept at its two ends, and the cut of a
// single text that is too long by itself.
#include "case/failure_texts.hpp"

#include <utility>

#include <fmt/format.h>

#include "case/bounded_output.hpp"

namespace tally::detail {
namespace {

constexpr std::size_t quarter = failure_text_bound / 4;
// Room for omitted_line's text and its number, so that a cut text stays within its bound.
constexpr std::size_t omitted_line_room = 48;
constexpr std::string_view separator = "\n\n";

}  // namespace

std::string cut_to_bound(std::string text, std::size_t bound) {
  if (text.size() <= bound) return text;
  const std::size_t keep = bound > omitted_line_room ? (bound - omitted_line_room) / 2 : 0;
  std::string cut = text.substr(0, keep);
  cut += omitted_line(text.size() - 2 * keep);
  cut.append(text, text.size() - keep, keep);
  return cut;
}

std::string omitted_failures_paragraph(std::size_t omitted) {
  return fmt::format("… {} failed checks omitted …", omitted);
}

void go_on_texts::add(std::string text) {
  text = cut_to_bound(std::move(text), quarter);
  if (omitted_ == 0 && tail_.empty() && (head_.empty() || head_bytes_ + text.size() <= quarter)) {
    head_bytes_ += text.size();
    head_.push_back(std::move(text));
    return;
  }
  tail_bytes_ += text.size();
  tail_.push_back(std::move(text));
  while (tail_bytes_ > quarter && tail_.size() > 1) {
    tail_bytes_ -= tail_.front().size();
    tail_.pop_front();
    ++omitted_;
  }
}

std::string go_on_texts::take_joined() {
  std::string joined;
  const auto append = [&joined](std::string_view text) {
    if (!joined.empty()) joined += separator;
    joined += text;
  };
  for (const std::string& text : head_) append(text);
  if (omitted_ != 0) append(omitted_failures_paragraph(omitted_));
  for (const std::string& text : tail_) append(text);
  *this = go_on_texts();
  return joined;
}

std::vector<std::string> go_on_texts::take_kept() {
  std::vector<std::string> kept = std::move(head_);
  for (std::string& text : tail_) kept.push_back(std::move(text));
  *this = go_on_texts();
  return kept;
}

std::string joined_failure_texts(go_on_texts go_on, std::string last) {
  std::string joined = go_on.take_joined();
  if (last.empty()) return joined;
  if (joined.empty()) return cut_to_bound(std::move(last), failure_text_bound);
  // The go-on part holds at most half the bound (and a short paragraph): the rest is last's.
  joined += separator;
  const std::size_t room =
      failure_text_bound > joined.size() ? failure_text_bound - joined.size() : 0;
  joined += cut_to_bound(std::move(last), room);
  return joined;
}

}  // namespace tally::detail
