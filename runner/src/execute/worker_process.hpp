// The supervisor's handle on one worker process: its process id, its channel, its capture
// file and the frames read so far. The supervisor holds a write end of the channel as well, so
// the channel never reaches its end while the worker lives: a worker whose case closed every
// descriptor opens its end again through the supervisor's, which must still be there. That a
// worker ended is learnt from its wait status, never from the channel. Move-only; a worker still running
// when its handle is destroyed is ended with its whole process group and reaped, so no
// path out of the supervisor (an exception included) leaves a worker behind.
#pragma once

#include <functional>
#include <optional>

#include "execute/worker_protocol.hpp"
#include "platform/process.hpp"

namespace tally::detail {

// What became of a worker, from its wait status.
struct worker_change {
  enum class how : std::uint8_t { exited, signalled, stopped } kind;
  int code;  // exit status, or the signal
};

class worker_process {
 public:
  // The descriptors a worker is started with: the write end of its channel, the number the
  // supervisor keeps the channel's read end under, and the capture file (-1 without capture),
  // which the supervisor keeps under the same number.
  struct descriptors {
    int channel = -1;
    int supervisor_channel = -1;
    int capture = -1;
  };

  // Starts a worker through `launch(descriptors)`, which starts the process (in a process
  // group of its own) and returns its id. `capture`: give it a capture file (else fds 1 and
  // 2 stay the supervisor's). Throws supervision_error.
  static worker_process start(std::size_t case_count, bool capture,
                              const std::function<int(const descriptors&)>& launch);

  worker_process(worker_process&& other) noexcept;
  worker_process& operator=(worker_process&& other) noexcept;
  ~worker_process();
  worker_process(const worker_process&) = delete;
  worker_process& operator=(const worker_process&) = delete;

  [[nodiscard]] int pid() const noexcept { return pid_; }
  // The channel's read end.
  [[nodiscard]] int channel() const noexcept { return channel_.get(); }
  [[nodiscard]] int capture() const noexcept { return capture_.get(); }
  [[nodiscard]] bool running() const noexcept { return pid_ > 0; }

  // Reads what the channel holds now, without waiting. Frames are then taken with
  // `frames().next()`.
  void read_channel();
  [[nodiscard]] frame_reader& frames() noexcept { return reader_; }

  // Sends `signal` to the worker's process group.
  void signal_group(int signal) const noexcept;

  // The worker's change of state if it ended or stopped since the last call; an ended worker
  // is reaped, and its whole group killed (whatever its cases started). Without
  // `report_stops` a stop is not a change (the supervisor stopped the worker itself).
  std::optional<worker_change> poll_change(bool report_stops = true) noexcept;

 private:
  worker_process(int pid, pipe_ends channel, unique_fd capture, std::size_t case_count) noexcept
      : pid_(pid),
        channel_(std::move(channel.read)),
        channel_writer_(std::move(channel.write)),
        capture_(std::move(capture)),
        reader_(case_count) {}
  void end() noexcept;

  int pid_ = -1;  // -1: reaped, or moved from
  unique_fd channel_;
  unique_fd channel_writer_;  // never written: keeps the channel from reaching its end
  unique_fd capture_;
  frame_reader reader_;
};

}  // namespace tally::detail
