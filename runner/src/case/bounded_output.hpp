// The in-memory sink of a case's captured output when cases run on threads of the runner's
// own process. It holds at most a bound of bytes, as the capture file of a worker process is
// read back, so a case that prints without end costs the same memory in both modes and its
// report is the same text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tally::detail {

// "\n… N bytes omitted …\n": the line that stands for the middle of an output cut to its
// bound. Both ways of capturing use it, so their texts cannot drift apart.
std::string omitted_line(std::size_t omitted);

// Keeps everything appended while the total stays within the bound; past it, the first
// bound/2 bytes and a ring of the last bound/2. Not thread-safe: one case's thread writes.
class bounded_output {
 public:
  explicit bounded_output(std::size_t bound) noexcept : bound_(bound) {}

  void append(std::string_view text);

  // Every byte appended so far, kept or not.
  [[nodiscard]] std::size_t total() const noexcept { return total_; }

  // The output: all of it within the bound, else its first and last bound/2 bytes around
  // omitted_line(total - 2 * (bound / 2)); exactly what read_bounded_output gives for the same
  // bytes in a file. Leaves the sink empty, ready for the next case.
  std::string take();

 private:
  [[nodiscard]] std::size_t half() const noexcept { return bound_ / 2; }
  void start_ring(std::string_view text);

  std::size_t bound_;
  std::size_t total_ = 0;
  // All bytes while total_ <= bound_; past it, the first bound/2.
  std::string head_;
  // Past the bound: the last bound/2 bytes, the oldest at ring_start_.
  std::string ring_;
  std::size_t ring_start_ = 0;
};

}  // namespace tally::detail
