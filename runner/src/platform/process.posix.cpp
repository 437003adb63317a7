// POSIX implementation of the supervisor's process, descriptor and signal services.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/inherited_signals.hpp"

namespace tally::detail {
namespace {

// Provides supervision with pipes, a capture file, shared memory, forked workers and signals
// delivered as bytes. A signal_watch installs on_signal, which writes the signal's number to a
// pipe, and drain reads it back outside the handler. The handler finds the pipe through file-level
// variables, so only one watch can be alive at a time. throw_errno reads errno itself, so no other
// call may come between the failure and it.
[[noreturn]] void throw_errno(const char* what) {
  throw supervision_error(errno, std::generic_category(), what);
}

constexpr std::array watched_signals{SIGINT, SIGTERM, SIGHUP, SIGCHLD};
constexpr std::array interrupting_signals{SIGINT, SIGTERM, SIGHUP};

// The write end of the signal pipe, for the handler; -1 when no watch is alive.
volatile sig_atomic_t signal_pipe_fd = -1;
// Indexed like watched_signals; an entry holds a saved action only where installed is true.
struct sigaction previous_actions[watched_signals.size()];
bool installed[watched_signals.size()];  // left alone when inherited as ignored

// A signal the program was given ignored stays ignored (nohup's SIGHUP): it interrupts
// nothing. SIGCHLD is caught whatever it was: the supervisor must learn of its workers' ends.
bool leave_alone(int signal) noexcept { return signal != SIGCHLD && inherited_ignored(signal); }

extern "C" void on_signal(int signal) {
  // The handler may run between a failed call and the code that reads its errno.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  if (signal_pipe_fd >= 0) {
    [[maybe_unused]] const auto written = ::write(signal_pipe_fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void close_descriptor(int fd) noexcept { ::close(fd); }

pipe_ends make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  // Both ends are owned before fcntl can fail, so a throw closes them.
  pipe_ends ends{unique_fd(fds[0]), unique_fd(fds[1])};
  if (::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) throw_errno("fcntl O_NONBLOCK");
  return ends;
}

unique_fd make_capture_file() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 && base != "/tmp") {
    base = "/tmp";
    fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    // File systems without O_TMPFILE: a named file, removed at once.
    std::string name = base + "/tally-output-XXXXXX";
    // mkostemp replaces the X's in place, so name then holds the real path to unlink.
    fd = ::mkostemp(name.data(), O_APPEND | O_CLOEXEC);
    if (fd < 0) throw_errno("cannot create a temporary file for captured output");
    ::unlink(name.c_str());
  }
  return unique_fd(fd);
}

std::size_t file_size(int fd) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::size_t>(info.st_size);
}

void read_at(int fd, std::size_t offset, std::size_t length, std::string& out) {
  const std::size_t start = out.size();
  // Grows the string first so pread can fill it directly, then cuts it to what arrived: 10 bytes
  // held, 100 asked and 40 read means 110, then 50.
  out.resize(start + length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out.data() + start + got, length - got,
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file; an error also ends the loop, keeping what was read so far.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(start + got);
}

bool write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    // A write may take only part of the data, so the loop advances past it and sends the rest.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

shared_memory::shared_memory(std::size_t size) : data_(MAP_FAILED), size_(size) {
  // An in-memory file, so that a worker started anew can map the same pages.
  fd_ = unique_fd(::memfd_create("tally-shared", MFD_CLOEXEC));
  // A new memory file has length 0, and touching mapped pages beyond its end would raise SIGBUS,
  // so it is sized before mapping.
  if (fd_ && ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0) {
    data_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
  }
  if (data_ == MAP_FAILED) {
    // Dropping the file makes descriptor() answer -1. The anonymous mapping that follows reaches
    // forked children only.
    fd_.reset();
    data_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  }
  if (data_ == MAP_FAILED) throw_errno("mmap of the memory shared with the workers");
}

shared_memory shared_memory::attach(int fd, std::size_t size) {
  // Closes the descriptor on return and also when mmap fails.
  const unique_fd owned(fd);
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) throw_errno("mmap of the memory shared with the supervisor");
  return shared_memory(data, size, unique_fd());
}

shared_memory::~shared_memory() { ::munmap(data_, size_); }

held_fork fork_holding_signals() noexcept {
  std::fflush(nullptr);
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  held_fork fork;
  fork.parent = ::getpid();
  fork.pid = ::fork();
  // The child leaves with every signal still blocked; release_held_child must unblock them.
  if (fork.pid == 0) return fork;
  // Read before the mask is restored. It means something only when pid is -1.
  fork.error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return fork;
}

void release_held_child(const held_fork& fork) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != fork.parent) ::_exit(1);  // the parent died before the line above
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

int start_worker(const std::function<void()>& body) {
  const held_fork fork = fork_holding_signals();
  if (fork.pid == 0) {
    // The child inherits this variable, and a handler run there would write into the supervisor's
    // pipe. It is cleared, and the handlers removed, before release_held_child lets signals
    // through.
    signal_pipe_fd = -1;
    restore_inherited_actions();
    ::setpgid(0, 0);
    release_held_child(fork);
    body();
    ::_exit(1);
  }
  // Also set here, so the group exists before the parent signals it, whoever runs first.
  if (fork.pid > 0) ::setpgid(fork.pid, fork.pid);
  if (fork.pid < 0) {
    throw supervision_error(fork.error, std::generic_category(), "fork of a worker");
  }
  return fork.pid;
}

std::string signal_name(int signal) {
  // The abbreviation comes without its prefix: SIGSEGV yields "SEGV", and an unknown number yields
  // null.
  const char* abbrev = ::sigabbrev_np(signal);
  if (abbrev == nullptr) return fmt::format("signal {}", signal);
  return fmt::format("SIG{}", abbrev);
}

std::string describe_signal(int signal) {
  if (::sigabbrev_np(signal) == nullptr) return fmt::format("signal {}", signal);
  return fmt::format("signal {} ({})", signal, signal_name(signal));
}

signal_watch::signal_watch() : pipe_(make_pipe()) {
  // A full pipe must make the handler's write fail at once instead of blocking inside the handler.
  if (::fcntl(pipe_.write.get(), F_SETFL, O_NONBLOCK) != 0) throw_errno("fcntl O_NONBLOCK");
  // Set before the first handler is installed, so that no early signal is lost.
  signal_pipe_fd = pipe_.write.get();
  for (std::size_t i = 0; i < watched_signals.size(); ++i) {
    // Remembered so that the destructor restores just the signals changed here.
    installed[i] = !leave_alone(watched_signals[i]);
    if (!installed[i]) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SIGCHLD also for a child that stops: a stopped worker must not hold the run.
    action.sa_flags = SA_RESTART;
    ::sigaction(watched_signals[i], &action, &previous_actions[i]);
  }
}

signal_watch::~signal_watch() {
  for (std::size_t i = 0; i < watched_signals.size(); ++i) {
    if (installed[i]) ::sigaction(watched_signals[i], &previous_actions[i], nullptr);
  }
  // Cleared after the handlers are gone and before pipe_ closes, which happens once this body
  // ends. A handler therefore cannot write to a closed or reused descriptor number.
  signal_pipe_fd = -1;
}

int signal_watch::drain(bool& child_changed) noexcept {
  int interrupt = 0;
  unsigned char bytes[64];
  // Reads until the non-blocking pipe is empty, so one call collects everything pending.
  for (;;) {
    const ssize_t n = ::read(pipe_.read.get(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == SIGCHLD) {
        // Set but never cleared here, so the caller resets it between calls.
        child_changed = true;
      } else if (interrupt == 0) {
        // Later interruptions are read but dropped: SIGINT, SIGCHLD, SIGTERM returns SIGINT with
        // child_changed true.
        interrupt = bytes[i];
      }
    }
  }
  return interrupt;
}

void signal_watch::restore_interrupt_defaults() noexcept {
  for (const int s : interrupting_signals) {
    // SIGCHLD is not in this list, so worker ends are still noticed after an interruption.
    if (!leave_alone(s)) ::signal(s, SIG_DFL);
  }
}

}  // namespace tally::detail
