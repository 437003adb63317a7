// What a worker process tells the supervisor, as compact binary frames over a pipe: a case
// started, a case finished (verdict, time, benchmark figures, failure text and output), and
// the worker is done. Both ends are the same program on the same machine, so integers travel
// in native byte order. A worker sends the end of one case and the start of the next in one
// write, so a quick case costs one system call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "execute/execute.hpp"

namespace tally::detail {

struct started_frame {
  std::uint32_t index = 0;  // into the phase's case list
};

struct finished_frame {
  std::uint32_t index = 0;
  completed_case result;  // descriptor left null: the supervisor knows it by index
};

struct done_frame {};

using worker_frame = std::variant<started_frame, finished_frame, done_frame>;

// Appends the encoded frame to `out`.
void encode(const started_frame& frame, std::string& out);
void encode(const finished_frame& frame, std::string& out);
void encode(const done_frame& frame, std::string& out);

// Collects bytes from the pipe and yields the frames they complete.
class frame_reader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete frame, or nothing until more bytes arrive. Throws std::runtime_error
  // on bytes that are no frame (which only a broken worker could send).
  std::optional<worker_frame> next();

 private:
  std::string buffer_;
  std::size_t consumed_ = 0;
};

}  // namespace tally::detail
