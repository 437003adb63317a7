// What a worker process tells the supervisor, as compact binary frames over a pipe: a case
// started, a case made its scratch directory, a case finished (verdict, how it ended, time,
// benchmark figures, failure text and output), and the worker is done (it exits now). Both
// ends are the same program on the same machine, so integers travel in native byte order. A worker sends the end of one case and
// the start of the next in one write, so a quick case costs one system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/completed_case.hpp"

namespace tally::detail {

struct started_frame {
  std::uint32_t index = 0;  // into the phase's case list
};

struct finished_frame {
  std::uint32_t index = 0;
  completed_case result;  // descriptor left null: the supervisor knows it by index
};

// The running case made its scratch directory (tally::scratch_dir()): sent at once, only by
// a case that makes one, so that a case that ends its worker, or is ended, still names it.
struct scratch_frame {
  std::uint32_t index = 0;
  std::string path;
};

struct done_frame {};

using worker_frame = std::variant<started_frame, finished_frame, scratch_frame, done_frame>;

// Appends the encoded frame to `out`.
void encode(const started_frame& frame, std::string& out);
void encode(const finished_frame& frame, std::string& out);
void encode(const scratch_frame& frame, std::string& out);
void encode(const done_frame& frame, std::string& out);

// Collects bytes from the pipe and yields the frames they complete. Bytes that cannot be a
// frame (a case wrote into the pipe) make the reader corrupt: it yields nothing more.
class frame_reader {
 public:
  // `case_count`: the phase's cases, so that an index past them is seen as corrupt.
  explicit frame_reader(std::size_t case_count) noexcept : case_count_(case_count) {}

  void feed(std::string_view bytes) {
    if (!corrupt_) buffer_.append(bytes);
  }
  // The next complete frame, or nothing until more bytes arrive (or for good, once corrupt).
  std::optional<worker_frame> next();
  [[nodiscard]] bool corrupt() const noexcept { return corrupt_; }

 private:
  std::size_t case_count_;
  std::string buffer_;
  std::size_t consumed_ = 0;
  bool corrupt_ = false;
};

}  // namespace tally::detail
