// The in-process capture sink against the worker's reading of its capture file: for every
// size on both sides of the bound and every way of splitting the writes, the two must give
// the same text, so a case's report does not depend on how it was run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case/bounded_output.hpp"
#include "case/failure_texts.hpp"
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

// A case's failure text: the usual sizes keep their exact form; past the bound the first and
// the last failures stay whole around the count of the rest, and the whole stays within it.
namespace failure_texts_tests {

using tally::detail::failure_text_bound;
using tally::detail::go_on_texts;
using tally::detail::joined_failure_texts;

std::string failure(std::size_t i) { return "assertion failed: check " + std::to_string(i); }

go_on_texts go_on(std::size_t count) {
  go_on_texts texts;
  for (std::size_t i = 0; i < count; ++i) texts.add(failure(i));
  return texts;
}

TEST(FailureTexts, UsualSizesKeepTheirForm) {
  struct row {
    std::size_t go_on;
    std::string last;
    std::string joined;
  };
  const row rows[] = {
      {0, "", ""},
      {0, "fatal", "fatal"},
      {1, "", failure(0)},
      {2, "fatal", failure(0) + "\n\n" + failure(1) + "\n\nfatal"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(joined_failure_texts(go_on(r.go_on), r.last), r.joined) << r.go_on << " " << r.last;
  }
}

TEST(FailureTexts, ManyFailuresKeepTheirEndsAndTheCountOfTheRest) {
  for (const std::size_t count : {std::size_t{5000}, std::size_t{1000000}}) {
    SCOPED_TRACE(count);
    go_on_texts texts = go_on(count);
    EXPECT_EQ(texts.count(), count);
    const std::string joined = joined_failure_texts(std::move(texts), "fatal");
    EXPECT_LE(joined.size(), failure_text_bound);
    EXPECT_TRUE(joined.starts_with(failure(0) + "\n\n" + failure(1) + "\n\n"));
    EXPECT_TRUE(joined.ends_with("\n\n" + failure(count - 1) + "\n\nfatal"));
    std::size_t kept = 0;
    for (auto at = joined.find("assertion failed"); at != std::string::npos;
         at = joined.find("assertion failed", at + 1)) {
      ++kept;
    }
    const std::string paragraph =
        "\n\n" + tally::detail::omitted_failures_paragraph(count - kept) + "\n\n";
    EXPECT_NE(joined.find(paragraph), std::string::npos) << "kept " << kept;
  }
}

TEST(FailureTexts, OneTextPastTheBoundKeepsItsEnds) {
  const std::string huge = std::string(100000, 'a') + std::string(100000, 'z');
  const std::string joined = joined_failure_texts(go_on_texts(), huge);
  EXPECT_LE(joined.size(), failure_text_bound);
  EXPECT_TRUE(joined.starts_with(std::string(30000, 'a')));
  EXPECT_TRUE(joined.ends_with(std::string(30000, 'z')));
  const std::size_t kept = joined.find('\n') + (joined.size() - joined.rfind('\n') - 1);
  EXPECT_NE(joined.find(tally::detail::omitted_line(huge.size() - kept)), std::string::npos);
}

}  // namespace failure_texts_tests
