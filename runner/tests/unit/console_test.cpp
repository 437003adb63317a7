// The console's text held for a destination that does not take it: past a mebibyte it waits
// in a temporary file, not in memory, and comes out whole and in order however the writes
// and the reads interleave; a file that cannot take it leaves the text in memory, still
// whole. The file is found as the descriptor that points into TMPDIR (Linux's /proc).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "child_program.hpp"
#include "report/console.hpp"

namespace {

namespace fs = std::filesystem;
using tally::detail::console;

constexpr std::size_t memory_most = console::memory_most;

// Sets TMPDIR for the scope, and puts it back after.
class tmpdir_scope {
 public:
  explicit tmpdir_scope(const fs::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~tmpdir_scope() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  tmpdir_scope(const tmpdir_scope&) = delete;
  tmpdir_scope& operator=(const tmpdir_scope&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Files written by this process may grow to `most` bytes for the scope (SIGXFSZ ignored, so
// a write past it fails with EFBIG instead of ending the process).
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t most) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = most;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    previous_action_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_action_);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_action_)(int) = SIG_DFL;
};

// The size of the one file of `dir` this process holds open, or nothing when it holds none
// there; a test failure when it holds several.
std::optional<std::size_t> held_file_size(const fs::path& dir) {
  std::optional<std::size_t> size;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error || !target.string().starts_with(dir.string() + "/")) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0) continue;
    EXPECT_FALSE(size.has_value()) << "more than one file held in " << dir;
    size = static_cast<std::size_t>(info.st_size);
  }
  return size;
}

// A console writing to a pipe whose write end never blocks, and the pipe's read end.
struct piped_console {
  piped_console() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end = ends[0];
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    stream = ::fdopen(ends[1], "w");
    out.emplace(stream, false);
  }
  ~piped_console() {
    out.reset();
    if (stream != nullptr) std::fclose(stream);
    ::close(read_end);
  }
  piped_console(const piped_console&) = delete;
  piped_console& operator=(const piped_console&) = delete;

  // Reads what the pipe holds now, at most `most` bytes.
  void read_some(std::size_t most) {
    char buffer[65536];
    while (most > 0) {
      pollfd ready{read_end, POLLIN, 0};
      if (::poll(&ready, 1, 0) != 1) return;
      const ssize_t n = ::read(read_end, buffer, std::min(most, sizeof buffer));
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
      most -= static_cast<std::size_t>(n);
    }
  }

  // Writes everything held while a thread reads the pipe to its end.
  void flush_and_read_all() {
    std::thread reader([this] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(read_end, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    out->flush();
    out.reset();
    std::fclose(std::exchange(stream, nullptr));
    reader.join();
  }

  int read_end = -1;
  std::FILE* stream = nullptr;
  std::optional<console> out;
  std::string received;
};

// `bytes` bytes of numbered lines, so that a byte lost, doubled or moved shows.
std::string numbered(std::size_t bytes, char tag) {
  std::string text;
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    text += tag + std::to_string(line) + '\n';
  }
  text.resize(bytes);
  return text;
}

struct overflow_row {
  const char* name;
  std::size_t total;  // bytes held, in pieces of
  std::size_t piece;
  std::size_t on_disk;  // of them, those that wait in the file
};

TEST(ConsoleOverflow, TextPastAMebibyteWaitsOnDiskAndComesOutInOrder) {
  const std::size_t three = 3 * memory_most;
  const std::size_t fit = memory_most / 1000 * 1000;  // whole pieces of 1000 in memory
  const overflow_row rows[] = {
      {"exactly the memory's share, in one piece", memory_most, memory_most, 0},
      {"one byte past it, in one piece", memory_most + 1, memory_most + 1, memory_most + 1},
      {"three mebibytes in pieces of 1000 bytes", three, 1000, three - fit},
      {"three mebibytes in one piece", three, three, three},
  };
  for (const overflow_row& row : rows) {
    SCOPED_TRACE(row.name);
    const tally_tests::scratch_directory tmp("tally-console");
    const tmpdir_scope scope(tmp.path());
    piped_console c;
    const std::string text = numbered(row.total, 'a');
    for (std::size_t at = 0; at < text.size(); at += row.piece) {
      c.out->plain(std::string_view(text).substr(at, row.piece));
    }
    EXPECT_EQ(c.out->pending(), row.total);
    if (row.on_disk == 0) {
      EXPECT_FALSE(held_file_size(tmp.path()).has_value());
    } else {
      EXPECT_EQ(held_file_size(tmp.path()), row.on_disk);
    }

    // The reader takes a little at a time while more text comes: what comes while some waits
    // on disk follows it there.
    std::string more;
    for (int round = 0; round < 40; ++round) {
      c.read_some(50000);
      c.out->write_some();
      const std::string piece = numbered(70000, static_cast<char>('b' + round % 20));
      c.out->plain(piece);
      more += piece;
    }
    c.flush_and_read_all();
    EXPECT_TRUE(c.received == text + more) << "the text came out cut or out of order";
    EXPECT_FALSE(held_file_size(tmp.path()).has_value()) << "the file outlived its text";
  }
}

// The file refuses text part-way (the file size limit): what it held comes back to memory,
// ahead of the text that follows, and everything still comes out, in order.
TEST(ConsoleOverflow, AFileThatRefusesTextLeavesItInMemory) {
  const tally_tests::scratch_directory tmp("tally-console");
  const tmpdir_scope scope(tmp.path());
  const file_size_limit limit(memory_most / 2);
  piped_console c;
  const std::string text = numbered(3 * memory_most, 'a');
  for (std::size_t at = 0; at < text.size(); at += 1000) {
    c.out->plain(std::string_view(text).substr(at, 1000));
  }
  EXPECT_EQ(c.out->pending(), text.size());
  EXPECT_FALSE(held_file_size(tmp.path()).has_value()) << "a refused file is let go";
  c.read_some(100000);
  c.out->write_some();
  c.flush_and_read_all();
  EXPECT_TRUE(c.received == text) << "the text came out cut or out of order";
}

}  // namespace
