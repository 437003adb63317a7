// Cases for what a case asks of the run while it runs: skips (TALLY_SKIP), exit expectations
// (TALLY_ASSERT_EXITS) that hold and that fail in each way, scratch directories
// (tally::scratch_dir) and the run's seed (tally::seed). Cases print what the tests must see
// on lines of their own ("scratch: PATH", "seed: N").
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tally/tally.hpp"

// Skips: with and without arguments, after a check the case swallowed, against .should_fail.

TALLY_CASE(skip_formatted) { TALLY_SKIP("needs {} on the PATH", "a tool"); }

TALLY_CASE(skip_plain) {
  tally::print("printed before the skip\n");
  TALLY_SKIP("no network here");
}

TALLY_CASE(skip_after_swallowed_check) {
  try {
    TALLY_ASSERT_EQ(1 + 1, 3);
  } catch (...) {
    // Swallowed: the failure is still recorded, and decides the case.
  }
  TALLY_SKIP("too late to skip");
}

TALLY_CASE(skip_should_fail, .should_fail = {tally::expected_failure_kind::any}) {
  TALLY_SKIP("skipped whatever it expects");
}

// Exit expectations that hold.

TALLY_CASE(exits_with_status) { TALLY_ASSERT_EXITS(std::exit(3), tally::exits_with(3), ""); }

TALLY_CASE(exits_with_message) {
  TALLY_ASSERT_EXITS(
      {
        std::fputs("fatal: bad input on line 4\n", stderr);
        std::exit(2);
      },
      tally::exits_with(2), "bad input");
}

TALLY_CASE(exits_nonzero) { TALLY_ASSERT_EXITS(::_exit(7), tally::exits_nonzero(), ""); }

TALLY_CASE(exits_killed_by_abort) {
  TALLY_ASSERT_EXITS(std::abort(), tally::killed_by(SIGABRT), "");
}

// What the child prints must not reach the case's output.
TALLY_CASE(exits_output_stays_in_child) {
  tally::print("case before the child\n");
  TALLY_ASSERT_EXITS(
      {
        std::puts("child stdout line");
        std::fputs("child stderr line\n", stderr);
        std::exit(0);
      },
      tally::exits_with(0), "child stderr");
  tally::print("case after the child\n");
}

// Exit expectations that fail, one per way.

TALLY_CASE(exits_wrong_status) { TALLY_ASSERT_EXITS(::_exit(1), tally::exits_with(3), ""); }

TALLY_CASE(exits_signal_instead_of_status) {
  TALLY_ASSERT_EXITS(std::raise(SIGTERM), tally::exits_with(0), "");
}

TALLY_CASE(exits_statement_returns) {
  TALLY_ASSERT_EXITS(std::fflush(stdout), tally::exits_nonzero(), "");
}

TALLY_CASE(exits_statement_throws) {
  TALLY_ASSERT_EXITS(throw std::runtime_error("disk on fire"), tally::exits_with(1), "");
}

TALLY_CASE(exits_wrong_stderr) {
  TALLY_ASSERT_EXITS(
      {
        std::fputs("fatal: something else\n", stderr);
        std::puts("and on stdout");
        std::exit(2);
      },
      tally::exits_with(2), "bad input");
}

// Two megabytes on each stream: a child that fills one pipe while the case reads the other
// would never end. The failure quotes the start of each stream and counts the rest.
TALLY_CASE(exits_after_much_output) {
  TALLY_ASSERT_EXITS(
      {
        const std::string block(1024, 'x');
        for (int i = 0; i < 2048; ++i) {
          std::fwrite(block.data(), 1, block.size(), stdout);
          std::fwrite(block.data(), 1, block.size(), stderr);
        }
        std::exit(3);
      },
      tally::exits_with(4), "");
}

TALLY_CASE(exits_nonzero_but_zero) { TALLY_ASSERT_EXITS(std::exit(0), tally::exits_nonzero(), ""); }

// Scratch directories.

namespace {

// Writes a file into the case's scratch directory, checks that later calls give the same
// path, and says on which directory a thread the case starts lands: "same", "other", or
// "none" (the call failed: in-process, such a thread runs no case).
std::string use_scratch_dir() {
  const std::string dir = tally::scratch_dir();
  TALLY_ASSERT(std::filesystem::is_directory(dir));
  TALLY_ASSERT_EQ(tally::scratch_dir(), dir);
  std::ofstream(std::filesystem::path(dir) / "data.txt") << "kept for a look\n";
  std::string from_thread = "none";
  std::thread([&] {
    try {
      from_thread = tally::scratch_dir() == dir ? "same" : "other";
    } catch (const tally::case_failure&) {
    }
  }).join();
  tally::print("scratch: {}\n", dir);
  tally::print("thread: {}\n", from_thread);
  return dir;
}

}  // namespace

TALLY_CASE(scratch_removed_on_pass) { use_scratch_dir(); }

TALLY_CASE(scratch_kept_on_failure) {
  use_scratch_dir();
  TALLY_FAIL("failed with files in the scratch directory");
}

TALLY_CASE(scratch_removed_on_expected_failure, .should_fail = {tally::expected_failure_kind::any}) {
  use_scratch_dir();
  TALLY_FAIL("fails as expected");
}

TALLY_CASE(scratch_removed_on_skip) {
  use_scratch_dir();
  TALLY_SKIP("skipped with files in the scratch directory");
}

// The run's seed.

TALLY_CASE(seed_a) { tally::print("seed: {}\n", tally::seed()); }
TALLY_CASE(seed_b) { tally::print("seed: {}\n", tally::seed()); }
TALLY_CASE(seed_c) { tally::print("seed: {}\n", tally::seed()); }
TALLY_CASE(seed_d) { tally::print("seed: {}\n", tally::seed()); }

TALLY_CASE(seed_used_then_fails) {
  tally::print("seed: {}\n", tally::seed());
  TALLY_FAIL("failed after using the seed");
}

TALLY_CASE(seed_unused_then_fails) { TALLY_FAIL("failed without using the seed"); }
