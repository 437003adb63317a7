// Processes, descriptors and signals for supervised execution, behind one header: owned
// descriptors, pipes, the unnamed temporary file that holds a worker's captured output,
// memory shared with the workers, starting a worker in its own process group, ending a
// group, reaping, and the supervisor's signal watch. The POSIX implementation is
// process.posix.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace tally::detail {

// A system call that supervision needs (a pipe, the capture file, shared memory, fork, poll)
// failed: the cases cannot be run as asked. Told apart from a report that cannot be written,
// which is a std::system_error of its own.
class supervision_error : public std::system_error {
 public:
  using std::system_error::system_error;
};

// Closes `fd`, once: no retry when interrupted, since the descriptor is gone either way.
void close_descriptor(int fd) noexcept;

// An owned file descriptor; -1 is empty. Move-only; closes on destruction.
class unique_fd {
 public:
  unique_fd() noexcept = default;
  explicit unique_fd(int fd) noexcept : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  [[nodiscard]] int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it from now on.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct pipe_ends {
  unique_fd read;
  unique_fd write;
};

// A pipe, both ends close-on-exec; the read end non-blocking. Throws std::system_error.
pipe_ends make_pipe();

// An unnamed temporary file (in TMPDIR, else /tmp) opened for reading and appending,
// close-on-exec. Throws std::system_error.
unique_fd make_capture_file();

// The file's size, or 0 when it cannot be read.
std::size_t file_size(int fd) noexcept;

// Reads up to `length` bytes at `offset` into `out` (appending). Best effort.
void read_at(int fd, std::size_t offset, std::size_t length, std::string& out);

// Writes all of `data`; false when the other end is gone or the write fails.
bool write_all(int fd, const char* data, std::size_t size) noexcept;

// Memory shared with the workers: those forked while it is alive share its mapping, and
// those started by re-executing the program map it again from its descriptor (attach).
// Zero-filled. Backed by an unnamed in-memory file where the system has one (descriptor()
// is then that file, close-on-exec), else anonymous (descriptor() is -1).
class shared_memory {
 public:
  explicit shared_memory(std::size_t size);
  // Maps `size` bytes of the memory whose descriptor another process handed over, then
  // closes `fd` (the mapping stays). Throws supervision_error.
  static shared_memory attach(int fd, std::size_t size);
  ~shared_memory();
  shared_memory(const shared_memory&) = delete;
  shared_memory& operator=(const shared_memory&) = delete;
  [[nodiscard]] void* data() const noexcept { return data_; }
  [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }

 private:
  shared_memory(void* data, std::size_t size, unique_fd fd) noexcept
      : data_(data), size_(size), fd_(std::move(fd)) {}

  void* data_;
  std::size_t size_;
  unique_fd fd_;
};

// A fork whose child is not yet reachable by signals: every signal is blocked across the
// fork, so none is delivered to the child before it has set its dispositions; the parent's
// mask is restored before `fork_holding_signals` returns to it. Standard C streams are flushed
// first, so the child holds no buffered text of the parent's to write a second time.
struct held_fork {
  int pid = -1;     // 0 in the child, the child's id in the parent; -1 when fork failed
  int error = 0;    // fork's errno when it failed
  int parent = -1;  // the forking process's id
};
held_fork fork_holding_signals() noexcept;

// In the child of fork_holding_signals, once its signal dispositions are what it needs: makes
// it die with the forking process (and ends it at once if that is gone already), then lets
// every signal through.
void release_held_child(const held_fork& fork) noexcept;

// Forks a worker that runs `body` (which must not return) in a process group of its own,
// with the signal dispositions the program had before the run (restore_inherited_actions:
// the supervisor's handlers removed, a signal inherited as ignored still ignored) and an
// empty signal mask, and that dies with the calling process. Standard C streams are flushed first, so the child holds no report text. Returns
// the child's process id. Precondition: the calling process runs no other thread.
int start_worker(const std::function<void()>& body);

// "SIGSEGV"; "signal 99" for a number without a name.
std::string signal_name(int signal);
// "signal 11 (SIGSEGV)".
std::string describe_signal(int signal);

// While alive, SIGINT, SIGTERM, SIGHUP and SIGCHLD (for a child that ended or stopped) are
// turned into bytes on a pipe the supervisor polls; an interrupting signal the program
// inherited as ignored (inherited_signals.hpp) is left ignored. After the first interruption
// the interrupting signals it watches get their default disposition back, so a second one
// ends the process at once. Restores the previous dispositions on destruction. Create on the
// main thread, before any worker starts.
class signal_watch {
 public:
  signal_watch();
  ~signal_watch();
  signal_watch(const signal_watch&) = delete;
  signal_watch& operator=(const signal_watch&) = delete;

  [[nodiscard]] int fd() const noexcept { return pipe_.read.get(); }
  // Reads the pending signals: returns the first interrupting one seen (0 if none) and sets
  // `child_changed` when SIGCHLD arrived.
  int drain(bool& child_changed) noexcept;
  // Gives the interrupting signals it watches their default disposition back; one inherited
  // as ignored stays ignored.
  void restore_interrupt_defaults() noexcept;

 private:
  pipe_ends pipe_;
};

}  // namespace tally::detail
