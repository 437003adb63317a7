// Per-case output capture. Several cases run at once on worker threads, so the process's
// descriptors 1 and 2 cannot be redirected; instead std::cout, std::cerr and std::clog get
// stream buffers that look up the running case of the writing thread and append to its sink,
// and fall back to the real streams on threads that run no case or when capture is off.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace tally::detail {

class bounded_output;
class failure_log;

// The case the calling thread runs: its name, the thread's number for reports, the bounded
// buffer that receives its output (null when capture is off, or done at the descriptor
// level), and the log its failed checks are recorded in.
struct case_context {
  std::string_view name;
  unsigned thread_number = 0;
  bounded_output* sink = nullptr;
  failure_log* failures = nullptr;
};

// The calling thread's case, or null outside any case.
case_context* current_case() noexcept;

// Makes `context` the calling thread's case for the scope's lifetime. Not movable.
class case_scope {
 public:
  explicit case_scope(case_context& context) noexcept;
  ~case_scope();
  case_scope(const case_scope&) = delete;
  case_scope& operator=(const case_scope&) = delete;

 private:
  case_context* previous_;
};

// While alive, std::cout, std::cerr and std::clog write through the dispatching buffers.
// Construct on the main thread before any case thread starts and destroy after they ended.
class stream_redirect {
 public:
  stream_redirect();
  ~stream_redirect();
  stream_redirect(const stream_redirect&) = delete;
  stream_redirect& operator=(const stream_redirect&) = delete;

 private:
  struct buffers;
  std::unique_ptr<buffers> buffers_;
};

// Writes `text` to the calling thread's case output, as tally::write_stderr does; returns
// whether all of it was taken (false: the standard error stream refused it, a full disk under
// a worker's capture file, say).
bool write_stderr_whole(std::string_view text);

// A stable number for the calling thread, as failure reports show it: 1 for the first thread
// that asks (the main thread, in a run), then 2, 3, ... in order of first use.
unsigned thread_number() noexcept;

// Gives the calling thread the number `number` in failure reports, and numbers threads that
// ask later from `number + 1` on. For a worker process, whose one case thread takes the
// number its slot would have in an in-process pool.
void set_thread_number(unsigned number) noexcept;

}  // namespace tally::detail
