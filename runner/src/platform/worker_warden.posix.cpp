// POSIX implementation of the warden. Its process runs nothing but system calls from the
// fork on: the supervisor may run threads, whose locks a forked copy must never wait for.
#include "platform/worker_warden.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "platform/process.hpp"
#include "platform/worker_hygiene.hpp"

namespace tally::detail {

// Aligned for the slots' pids, which follow it in the same mapping.
struct alignas(std::atomic<pid_t>) worker_warden::table {
  std::atomic<bool> done{false};  // the run ended well: touch nothing
};
static_assert(sizeof(worker_warden::table) % alignof(std::atomic<pid_t>) == 0);

namespace {

// How long the workers have to end their own children and groups before their groups are
// killed outright.
constexpr long grace_ms = 200;

// The warden's descriptor for the pipe's read end, once everything else is closed.
constexpr int lifeline_fd = 3;

// How often the warden asks whether its parent is still the supervisor.
constexpr int parent_check_ms = 100;

std::atomic<pid_t>* pids_of(worker_warden::table* shared) {
  return reinterpret_cast<std::atomic<pid_t>*>(shared + 1);
}

std::size_t table_bytes(std::size_t slots) {
  return sizeof(worker_warden::table) + slots * sizeof(std::atomic<pid_t>);
}

// The terminal's signals and a reader that went away do not end the warden; every other
// signal has its default action (the supervisor's handlers write to descriptors the warden
// has closed), and none is blocked.
void settle_signals() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction action {};
    const bool ignored = signal == SIGHUP || signal == SIGINT || signal == SIGQUIT ||
                         signal == SIGPIPE || signal == SIGTSTP || signal == SIGTTIN ||
                         signal == SIGTTOU;
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Standard descriptors on /dev/null (the warden must not hold the run's output open), the
// lifeline at lifeline_fd, and nothing else.
void keep_only_lifeline(int lifeline) {
  if (lifeline != lifeline_fd) {
    ::dup2(lifeline, lifeline_fd);  // not close-on-exec, which does not matter: no exec
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  }
  if (::close_range(lifeline_fd + 1, ~0U, 0) != 0) {
    for (int fd = lifeline_fd + 1; fd < 4096; ++fd) ::close(fd);
  }
}

void sleep_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Returns once the supervisor is gone: the pipe reached its end, or the warden has another
// parent. The end of the pipe alone is not enough: a worker forked a moment before a stop
// holds a copy of the write end until it closes what it inherited, and stopped there it
// would hold it for ever.
void wait_for_supervisor_end(pid_t supervisor) {
  for (;;) {
    pollfd lifeline{lifeline_fd, POLLIN, 0};
    if (::poll(&lifeline, 1, parent_check_ms) > 0) return;
    if (::getppid() != supervisor) return;
  }
}

[[noreturn]] void keep_watch(int lifeline, pid_t supervisor, worker_warden::table* shared,
                             std::size_t slots) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "tally-warden", 0UL, 0UL, 0UL);  // what ps and /proc/<pid>/comm show
  settle_signals();
  keep_only_lifeline(lifeline);
  wait_for_supervisor_end(supervisor);
  if (shared->done.load()) ::_exit(0);
  std::atomic<pid_t>* pids = pids_of(shared);
  for (std::size_t i = 0; i < slots; ++i) {
    if (const pid_t pid = pids[i].load(); pid > 0) ::kill(pid, parent_death_signal());
  }
  sleep_ms(grace_ms);
  for (std::size_t i = 0; i < slots; ++i) {
    if (const pid_t pid = pids[i].load(); pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }
  ::_exit(0);
}

}  // namespace

std::unique_ptr<worker_warden> worker_warden::start(std::size_t slots) noexcept {
  const std::size_t bytes = table_bytes(slots);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* shared = new (memory) table;
  for (std::size_t i = 0; i < slots; ++i) new (&pids_of(shared)[i]) std::atomic<pid_t>(0);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ::munmap(memory, bytes);
    return nullptr;
  }
  const pid_t supervisor = ::getpid();
  const held_fork fork = fork_holding_signals();
  if (fork.pid == 0) keep_watch(ends[0], supervisor, shared, slots);
  ::close(ends[0]);
  if (fork.pid < 0) {
    ::close(ends[1]);
    ::munmap(memory, bytes);
    return nullptr;
  }
  auto* made = new (std::nothrow) worker_warden(shared, bytes, slots, ends[1], fork.pid);
  if (made == nullptr) {
    shared->done.store(true);
    ::close(ends[1]);
    ::waitpid(fork.pid, nullptr, 0);
    ::munmap(memory, bytes);
  }
  return std::unique_ptr<worker_warden>(made);
}

worker_warden::~worker_warden() {
  // Ended outright, not only told by the pipe, whose write end a process forked from another
  // thread of the program may still hold.
  shared_->done.store(true);
  ::close(lifeline_);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ::munmap(shared_, bytes_);
}

void worker_warden::watch(std::size_t slot, pid_t pid) noexcept {
  if (slot < slots_) pids_of(shared_)[slot].store(pid);
}

void worker_warden::forget(std::size_t slot) noexcept { watch(slot, 0); }

}  // namespace tally::detail
