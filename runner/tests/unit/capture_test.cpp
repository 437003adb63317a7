// Per-case capture: what a case's thread writes lands in that case's sink and nowhere else,
// also while many case threads write at once; threads outside a case write through.
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "case/bounded_output.hpp"
#include "case/capture.hpp"
#include "tally/print.hpp"

namespace {

using tally::detail::bounded_output;
using tally::detail::case_context;
using tally::detail::case_scope;
using tally::detail::stream_redirect;

TEST(Capture, RoutesEveryOutputPathOfTheCaseThread) {
  // Made before the case scope and destroyed after it, so the standard streams stay redirected for
  // as long as the case writes.
  stream_redirect redirect;
  bounded_output sink(1 << 20);
  case_context context{"routes", 1, &sink};
  {
    case_scope scope(context);
    // Five different paths write here, and the sink must hold their lines in the order of the
    // calls.
    std::cout << "out " << 1 << '\n' << std::flush;
    std::cerr << "err\n";
    std::clog << "log\n";
    tally::print("print {}\n", 2);
    tally::eprint("eprint\n");
    EXPECT_EQ(tally::detail::current_case(), &context);
  }
  EXPECT_EQ(tally::detail::current_case(), nullptr);
  EXPECT_EQ(sink.take(), "out 1\nerr\nlog\nprint 2\neprint\n");
}

TEST(Capture, NoSinkMeansWriteThrough) {
  stream_redirect redirect;
  case_context context{"uncaptured", 1, nullptr};
  case_scope scope(context);
  // The stream is flushed below so that no text is still buffered when the captured output is
  // read.
  testing::internal::CaptureStdout();
  std::cout << "through\n" << std::flush;
  tally::print("also\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "through\nalso\n");
}

TEST(Capture, StreamsAreRestoredAfterTheRun) {
  std::streambuf* before = std::cout.rdbuf();
  { stream_redirect redirect; }
  EXPECT_EQ(std::cout.rdbuf(), before);
}

TEST(Capture, ConcurrentCasesKeepTheirOwnOutput) {
  stream_redirect redirect;
  constexpr int threads = 8;
  constexpr int lines = 200;
  // Sized once, before any thread starts, so the pointers handed to the contexts stay valid. Each
  // sink receives 400 lines of 3 bytes, 1200 in all, far under its bound, so nothing is omitted.
  std::vector<bounded_output> sinks(threads, bounded_output(1 << 20));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // `t` is copied because the loop changes it while the threads run.
    workers.emplace_back([&, t] {
      case_context context{"concurrent", static_cast<unsigned>(t), &sinks[static_cast<std::size_t>(t)]};
      case_scope scope(context);
      for (int i = 0; i < lines; ++i) {
        // Written in three insertions, so other threads can write in between; a byte that strays
        // changes two sinks.
        std::cout << 'T' << t << '\n';
        tally::eprint("T{}\n", t);
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    std::string expected;
    // Both paths write the same line, hence twice `lines`.
    for (int i = 0; i < 2 * lines; ++i) expected += "T" + std::to_string(t) + "\n";
    EXPECT_EQ(sinks[static_cast<std::size_t>(t)].take(), expected) << "thread " << t;
  }
}

TEST(Capture, ThreadNumbersAreStablePerThread) {
  const unsigned mine = tally::detail::thread_number();
  EXPECT_EQ(tally::detail::thread_number(), mine);
  unsigned other = 0;
  // The join makes the write to `other` visible before it is compared.
  std::thread([&] { other = tally::detail::thread_number(); }).join();
  EXPECT_NE(other, mine);
}

}  // namespace
