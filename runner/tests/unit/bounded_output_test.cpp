// The in-process capture sink against the worker's reading of its capture file: for every
// size on both sides of the bound and every way of splitting the writes, the two must give
// the same text, so a case's report does not depend on how it was run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case/bounded_output.hpp"
#include "execute/worker.hpp"
#include "platform/process.hpp"

namespace {

using tally::detail::bounded_output;
using tally::detail::read_bounded_output;

// Bytes that differ with their position, so a byte moved or doubled shows.
std::string numbered_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('!' + (i * 7 + i / 94) % 94);
  return out;
}

// What the worker reports for `text` written to its capture file.
std::string from_file(const std::string& text, std::size_t bound) {
  const auto file = tally::detail::make_capture_file();
  EXPECT_TRUE(tally::detail::write_all(file.get(), text.data(), text.size()));
  return read_bounded_output(file.get(), text.size(), bound);
}

std::string through_sink(const std::string& text, std::size_t bound, std::size_t piece) {
  bounded_output sink(bound);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    sink.append(std::string_view(text).substr(at, piece));
  }
  EXPECT_EQ(sink.total(), text.size());
  return sink.take();
}

TEST(BoundedOutput, GivesWhatTheCaptureFileGivesOnBothSidesOfTheBound) {
  for (const std::size_t bound : {0U, 1U, 2U, 7U, 64U, 100U}) {
    const std::size_t half = bound / 2;
    std::vector<std::size_t> sizes{0, bound, bound + 1, 2 * bound + 1, 10 * bound + 3};
    if (bound > 0) sizes.push_back(bound - 1);
    for (const std::size_t size : sizes) {
      const std::string text = numbered_bytes(size);
      const std::string expected = from_file(text, bound);
      // Whole, byte by byte, small pieces, and pieces longer than the ring.
      for (const std::size_t piece : {std::max<std::size_t>(size, 1), std::size_t{1},
                                      std::size_t{3}, half + 1}) {
        EXPECT_EQ(through_sink(text, bound, piece), expected)
            << "bound " << bound << ", size " << size << ", written " << piece << " at a time";
      }
    }
  }
}

// The run's own bound, with a case that prints 20 MiB in writes of 1 MiB and of 4 KiB.
TEST(BoundedOutput, HoldsTheRunBoundForALoudCase) {
  constexpr std::size_t bound = std::size_t{8} << 20;
  const std::string text = numbered_bytes(std::size_t{20} << 20);
  const std::string expected = from_file(text, bound);
  ASSERT_EQ(expected.size(), bound + tally::detail::omitted_line((12U << 20)).size());
  EXPECT_EQ(through_sink(text, bound, std::size_t{1} << 20), expected);
  EXPECT_EQ(through_sink(text, bound, 4096), expected);
}

TEST(BoundedOutput, OmittedLineNamesTheCount) {
  EXPECT_EQ(tally::detail::omitted_line(60), "\n… 60 bytes omitted …\n");
  EXPECT_EQ(tally::detail::omitted_line(0), "\n… 0 bytes omitted …\n");
}

// A sink is taken once per case; what the next case writes starts afresh.
TEST(BoundedOutput, TakingEmptiesTheSink) {
  bounded_output sink(10);
  sink.append("0123456789abcdef");
  EXPECT_EQ(sink.take(), "01234\n… 6 bytes omitted …\nbcdef");
  EXPECT_EQ(sink.total(), 0U);
  EXPECT_EQ(sink.take(), "");
  sink.append("next");
  sink.append(" case");
  EXPECT_EQ(sink.take(), "next case");
}

}  // namespace
