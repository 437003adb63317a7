// The worker's hygiene, each behaviour checked in a forked child of the test process (they
// close descriptors, change signal actions and make subreapers, which the test runner itself
// must be spared): descriptors kept and closed, standard input, the channel reopened through
// /proc, children listed, reaped and ended, the end of a parent, the signal baseline, and
// the exit-time tools.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/copy_marker.hpp"
#include "platform/exit_tools.hpp"
#include "platform/signal_baseline.hpp"
#include "platform/worker_hygiene.hpp"

namespace tally::detail {
namespace {

constexpr int report_number = 500;  // where a child keeps its report pipe

// Whether the child `pid` has ended and can be waited for; it is left unreaped. /proc may
// show a process as a zombie before this: while its other threads (a sanitizer's own, for
// one) are still ending, it cannot be waited for.
bool can_be_waited_for(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Runs `body` in a forked child. The body gets the number of its report pipe (to keep, if
// it closes descriptors) and returns "" for success or what went wrong; that text, or how
// the child ended if it ended otherwise, is returned. The child leads a process group of its
// own, ended once the child has: a body that returns early leaves no process behind, and no
// such process holds the report pipe open. A child that has not ended within `limit` is
// ended, and said to have hung.
std::string in_child(const std::function<std::string(int)>& body,
                     std::chrono::seconds limit = std::chrono::seconds(120)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe2 failed";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(fds[0]);
    ::dup2(fds[1], report_number);
    ::close(fds[1]);
    std::string result;
    try {
      result = body(report_number);
    } catch (const std::exception& error) {
      result = std::string("threw: ") + error.what();
    }
    write_all(report_number, result.data(), result.size());
    ::_exit(0);
  }
  ::setpgid(pid, pid);  // either side may run first; the group must exist before it is ended
  ::close(fds[1]);
  // Seen ended but not yet reaped, so its pid, the group's number, cannot be taken meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool hung = false;
  while (!can_be_waited_for(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Whatever the child wrote is in the pipe now; what is left of its group holds the write
  // end only until the kill above lands, so read without waiting for the end of the pipe.
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (hung) {
    text += " [child still running after " + std::to_string(limit.count()) + " s, ended]";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    text += " [child ended with status " + std::to_string(status) + "]";
  }
  return text;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Whether `pid` is a process that still runs: not gone, not a zombie.
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits up to `limit` for every pid in `pids` to stop running; reaps what ends meanwhile.
bool all_end_within(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
    }
    if (std::none_of(pids.begin(), pids.end(), still_running)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A child that sleeps until killed.
pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

std::string join(const std::vector<int>& numbers) {
  std::string text;
  for (const int n : numbers) text += std::to_string(n) + " ";
  return text;
}

// ---- Descriptors ----

TEST(WorkerDescriptors, ProgramDescriptorsListsWhatIsOpenAndNothingElse) {
  EXPECT_EQ(in_child([](int report) -> std::string {
              ::dup2(0, 40);
              ::close(41);
              const std::vector<int> fds = program_descriptors();
              if (!std::is_sorted(fds.begin(), fds.end())) return "not sorted: " + join(fds);
              for (const int fd : {0, 40, report}) {
                if (!std::binary_search(fds.begin(), fds.end(), fd)) {
                  return std::to_string(fd) + " missing from " + join(fds);
                }
              }
              if (std::binary_search(fds.begin(), fds.end(), 41)) return "41 listed: " + join(fds);
              for (const int fd : fds) {
                if (!is_open(fd)) return std::to_string(fd) + " listed but closed: " + join(fds);
              }
              return "";
            }),
            "");
}

TEST(WorkerDescriptors, CloseDescriptorsExceptKeepsExactlyTheKeptOnes) {
  const std::vector<int> opened{0, 1, 2, 10, 11, 12, 40, 41, 1000};
  const struct {
    const char* name;
    std::vector<int> keep;
  } rows[] = {
      {"nothing kept", {}},
      {"the standard three", {0, 1, 2}},
      {"one in the middle", {11}},
      {"an adjacent run", {10, 11, 12}},
      {"unsorted, repeated, negative", {41, 10, 10, -1, 2}},
      {"only a high one", {1000}},
      {"one that is not open", {7, 40}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(in_child([&](int report) -> std::string {
                for (const int fd : opened) {
                  if (!is_open(fd)) ::dup2(report, fd);
                }
                std::vector<int> keep = row.keep;
                keep.push_back(report);
                if (const auto error = close_descriptors_except(keep)) return error.message();
                std::vector<int> expected;
                for (const int fd : keep) {
                  if (fd >= 0 && (fd == report || std::count(opened.begin(), opened.end(), fd))) {
                    expected.push_back(fd);
                  }
                }
                std::sort(expected.begin(), expected.end());
                expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
                const std::vector<int> left = program_descriptors();
                if (left != expected) return "left open: " + join(left) + "; expected " + join(expected);
                return "";
              }),
              "")
        << row.name;
  }
}

TEST(WorkerDescriptors, MoveDescriptorHigh) {
  EXPECT_EQ(in_child([](int) -> std::string {
              const int fd = ::open("/dev/null", O_RDONLY);  // inheritable, low
              const auto identity = descriptor_identity(fd);
              if (!identity) return "fstat failed";
              const auto moved = move_descriptor_high(fd, 200);
              if (!moved) return "moved failed: " + moved.error().message();
              if (*moved < 200) return "moved to " + std::to_string(*moved);
              if (is_open(fd)) return "the old number is still open";
              if ((::fcntl(*moved, F_GETFD) & FD_CLOEXEC) == 0) return "not close-on-exec";
              if (!descriptor_is(*moved, *identity)) return "not the same file";
              // A second one goes above the first, whatever is free below.
              const auto again = move_descriptor_high(::dup(0), 200);
              if (!again || *again == *moved || *again < 200) return "second move wrong";
              return "";
            }),
            "");
  const auto bad = move_descriptor_high(-1, 100);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), std::errc::bad_file_descriptor);
}

// Under a descriptor limit that does not reach the asked number, descriptors moved one after
// the other take the top numbers the limit allows, descending; with no free number above the
// one moved, the move fails and leaves it open.
TEST(WorkerDescriptors, MoveDescriptorHighUnderALowLimit) {
  const struct {
    rlim_t limit;
    int first, second, at_100;  // where the channel, the capture and a floor of 100 land
  } rows[] = {{200, 199, 198, 100}, {128, 127, 126, 100}, {64, 63, 62, 61}};
  for (const auto& row : rows) {
    EXPECT_EQ(in_child([&](int) -> std::string {
                const rlimit limit{row.limit, row.limit};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
                const auto first = move_descriptor_high(::open("/dev/null", O_RDONLY), 200);
                const auto second = move_descriptor_high(::open("/dev/null", O_RDONLY), 200);
                const auto third = move_descriptor_high(::open("/dev/null", O_RDONLY), 100);
                if (!first || !second || !third) return "a move failed";
                if (*first != row.first || *second != row.second || *third != row.at_100) {
                  return "moved to " + std::to_string(*first) + ", " + std::to_string(*second) +
                         ", " + std::to_string(*third);
                }
                if ((::fcntl(*first, F_GETFD) & FD_CLOEXEC) == 0) return "not close-on-exec";
                return "";
              }),
              "")
        << "limit " << row.limit;
  }
  EXPECT_EQ(in_child([](int) -> std::string {
              const int fd = ::open("/dev/null", O_RDONLY);
              const rlimit limit{static_cast<rlim_t>(fd) + 1, static_cast<rlim_t>(fd) + 1};
              if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
              const auto moved = move_descriptor_high(fd, 200);
              if (moved) return "moved to " + std::to_string(*moved);
              // The number alone: with no descriptor left, UndefinedBehaviorSanitizer cannot
              // check the category's virtual call (it probes memory through a pipe).
              if (moved.error().value() != EMFILE) {
                return "error " + std::to_string(moved.error().value());
              }
              return is_open(fd) ? "" : "the descriptor was closed";
            }),
            "");
}

TEST(WorkerDescriptors, StdinFromNullReadsNothingWhateverZeroWas) {
  const struct {
    const char* name;
    std::function<void()> prepare;
  } rows[] = {
      {"0 closed", [] { ::close(0); }},
      {"0 a pipe with input waiting",
       [] {
         int fds[2];
         if (::pipe(fds) != 0) return;
         [[maybe_unused]] auto n = ::write(fds[1], "input", 5);
         ::dup2(fds[0], 0);
       }},
      {"0 close-on-exec", [] { ::fcntl(0, F_SETFD, FD_CLOEXEC); }},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(in_child([&](int) -> std::string {
                row.prepare();
                if (const auto error = stdin_from_null()) return error.message();
                char byte = 0;
                if (::read(0, &byte, 1) != 0) return "read did not return end of file";
                if ((::fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) return "not read-only";
                if ((::fcntl(0, F_GETFD) & FD_CLOEXEC) != 0) return "close-on-exec";
                struct stat null_file {};
                ::stat("/dev/null", &null_file);
                if (!descriptor_is(0, null_file)) return "not /dev/null";
                return "";
              }),
              "")
        << row.name;
  }
}

TEST(WorkerDescriptors, DescriptorIs) {
  const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int b = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  const auto identity = descriptor_identity(a);
  ASSERT_TRUE(identity.has_value());
  EXPECT_TRUE(descriptor_is(a, *identity));
  EXPECT_FALSE(descriptor_is(b, *identity));
  ::close(a);
  EXPECT_FALSE(descriptor_is(a, *identity));  // closed
  ::close(b);
  EXPECT_FALSE(descriptor_identity(a).has_value());
}

// A worker whose case closed every descriptor gets its channel back from the parent's.
TEST(WorkerDescriptors, ReopenParentDescriptorAfterEverythingWasClosed) {
  enum class kind { pipe, unnamed_file, unix_socket };
  const struct {
    const char* name;
    kind what;
    int flags;
    int expected_errno;  // 0: reopening works
  } rows[] = {
      {"a pipe's read end, opened for writing", kind::pipe, O_WRONLY, 0},
      {"a pipe's read end, opened for writing without waiting", kind::pipe, O_WRONLY | O_NONBLOCK, 0},
      {"an unnamed temporary file", kind::unnamed_file, O_WRONLY | O_APPEND, 0},
      {"a unix socket", kind::unix_socket, O_RDWR, ENXIO},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int parent_fd = -1;  // what the parent holds and the child reopens
    int read_fd = -1;    // where the parent looks for what the child wrote
    int other = -1;
    if (row.what == kind::pipe) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
      parent_fd = read_fd = fds[0];
      other = fds[1];
    } else if (row.what == kind::unnamed_file) {
      parent_fd = read_fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      ASSERT_GE(parent_fd, 0);
    } else {
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      parent_fd = fds[0];
      other = fds[1];
    }
    const auto identity = descriptor_identity(parent_fd);
    ASSERT_TRUE(identity.has_value());
    const pid_t parent = ::getpid();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close_range(0, ~0U, 0);  // what a careless case does
      auto reopened = reopen_parent_descriptor(parent, parent_fd, row.flags);
      if (!reopened) ::_exit(reopened.error().value());
      if (!descriptor_is(reopened->get(), *identity)) ::_exit(100);
      if (!write_all(reopened->get(), "back", 4)) ::_exit(101);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.expected_errno);
    if (row.expected_errno == 0) {
      char text[8] = {};
      EXPECT_EQ(::pread(read_fd, text, sizeof text, 0) == 4 || ::read(read_fd, text, sizeof text) == 4,
                true);
      EXPECT_STREQ(text, "back");
    }
    ::close(parent_fd);
    if (other >= 0) ::close(other);
  }
}

TEST(WorkerDescriptors, ReopenParentDescriptorNamesTheMissingOne) {
  const auto reopened = reopen_parent_descriptor(::getpid(), 987, O_RDONLY);
  ASSERT_FALSE(reopened.has_value());
  EXPECT_EQ(reopened.error(), std::errc::no_such_file_or_directory);
}

// ---- Child processes ----

TEST(WorkerChildren, ListedReapedAndCountedAsLive) {
  EXPECT_EQ(in_child([](int) -> std::string {
              if (has_live_children() || !child_processes().empty()) return "children at the start";
              const pid_t sleeper = start_sleeper();
              const pid_t quitter = ::fork();
              if (quitter == 0) ::_exit(0);
              // A child of another thread is a child of the process too.
              pid_t threads_child = -1;
              std::thread([&] { threads_child = start_sleeper(); }).join();
              while (!can_be_waited_for(quitter)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              const std::vector<pid_t> expected = [&] {
                std::vector<pid_t> v{sleeper, quitter, threads_child};
                std::sort(v.begin(), v.end());
                return v;
              }();
              if (child_processes() != expected) return "listed: " + join(child_processes());
              if (reap_exited_children() != 1) return "the ended child was not reaped alone";
              if (!has_live_children()) return "live children not seen";
              ::kill(sleeper, SIGKILL);
              ::kill(threads_child, SIGKILL);
              while (still_running(sleeper) || still_running(threads_child)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              // A killed process shows as ended in /proc a moment before its parent can wait
              // for it (slow under a sanitizer): allow that moment, not more.
              const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
              while (has_live_children() && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              if (has_live_children()) return "ended children counted as live";
              if (!child_processes().empty()) return "has_live_children did not reap";
              if (reap_exited_children() != 0) return "reaped twice";
              return "";
            }),
            "");
}

TEST(WorkerChildren, EndChildProcessesEndsGroupsAndOrphans) {
  EXPECT_EQ(in_child([](int) -> std::string {
              if (set_child_subreaper(true)) return "subreaper refused";
              int fds[2];
              if (::pipe(fds) != 0) return "pipe";
              // A child in a session of its own with a grandchild there; one in this group;
              // one that leaves an orphan behind.
              const pid_t leader = ::fork();
              if (leader == 0) {
                ::setsid();
                const pid_t grandchild = start_sleeper();
                [[maybe_unused]] auto n = ::write(fds[1], &grandchild, sizeof grandchild);
                for (;;) ::pause();
              }
              const pid_t member = start_sleeper();
              const pid_t parent_of_orphan = ::fork();
              if (parent_of_orphan == 0) {
                const pid_t orphan = start_sleeper();
                [[maybe_unused]] auto n = ::write(fds[1], &orphan, sizeof orphan);
                ::_exit(0);
              }
              pid_t grandchild = 0;
              pid_t orphan = 0;
              if (::read(fds[0], &grandchild, sizeof grandchild) != sizeof grandchild ||
                  ::read(fds[0], &orphan, sizeof orphan) != sizeof orphan) {
                return "pids not received";
              }
              ::waitpid(parent_of_orphan, nullptr, 0);
              const std::vector<pid_t> all{leader, member, grandchild, orphan};
              const std::size_t ended = end_child_processes();
              for (const pid_t pid : all) {
                if (::kill(pid, 0) == 0) return "process " + std::to_string(pid) + " left";
              }
              if (ended != 4) return "ended " + std::to_string(ended) + ", expected 4";
              if (!child_processes().empty()) return "children left unreaped";
              return "";
            }),
            "");
}

// ---- The end of the parent ----

// A fake supervisor starts a worker that keeps a child in its group and a setsid'ed one;
// the supervisor is killed; all three must be gone soon. In the second row the supervisor
// is dead before the worker asks to be told, the race the rule must cover.
TEST(WorkerParentDeath, WorkerGroupAndChildrenEndWithTheSupervisor) {
  for (const bool parent_gone_first : {false, true}) {
    SCOPED_TRACE(parent_gone_first ? "parent gone before the request" : "parent killed after");
    EXPECT_EQ(in_child([&](int) -> std::string {
                // The observer: orphans come here, so their ends can be seen and reaped.
                if (set_child_subreaper(true)) return "subreaper refused";
                int pids_pipe[2];
                int hold_pipe[2];  // the worker waits on it until the supervisor is gone
                if (::pipe(pids_pipe) != 0 || ::pipe(hold_pipe) != 0) return "pipe";
                const pid_t supervisor = ::fork();
                if (supervisor == 0) {
                  const pid_t self = ::getpid();
                  const pid_t worker = ::fork();
                  if (worker == 0) {
                    ::close(hold_pipe[1]);
                    ::setpgid(0, 0);
                    set_child_subreaper(true);
                    if (!parent_gone_first) end_group_when_parent_dies(self);
                    const pid_t in_group = start_sleeper();
                    const pid_t own_session = ::fork();
                    if (own_session == 0) {
                      ::setsid();
                      for (;;) ::pause();
                    }
                    const pid_t pids[3] = {::getpid(), in_group, own_session};
                    [[maybe_unused]] auto n = ::write(pids_pipe[1], pids, sizeof pids);
                    char byte;
                    while (::read(hold_pipe[0], &byte, 1) < 0 && errno == EINTR) {
                    }
                    if (parent_gone_first) end_group_when_parent_dies(self);
                    for (;;) ::pause();
                  }
                  for (;;) ::pause();
                }
                ::close(hold_pipe[0]);
                ::close(hold_pipe[1]);
                pid_t pids[3] = {};
                if (::read(pids_pipe[0], pids, sizeof pids) != sizeof pids) return "pids not received";
                ::kill(supervisor, SIGKILL);
                ::waitpid(supervisor, nullptr, 0);
                if (!all_end_within({pids[0], pids[1], pids[2]}, std::chrono::seconds(3))) {
                  std::string left;
                  for (const pid_t pid : pids) {
                    if (still_running(pid)) left += std::to_string(pid) + " ";
                  }
                  for (const pid_t pid : pids) ::kill(pid, SIGKILL);
                  return "still running 3 s after the supervisor died: " + left;
                }
                return "";
              }),
              "");
  }
}

// ---- The signal baseline ----

int handled = 0;
extern "C" void first_handler(int) { handled = 1; }
extern "C" void second_handler(int) { handled = 2; }

void set_handler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// Every signal's action and the mask, to compare before and after.
struct signal_snapshot {
  std::vector<std::pair<void*, int>> actions;
  std::vector<int> blocked;
  static signal_snapshot take() {
    signal_snapshot s;
    for (int signal = 1; signal <= 64; ++signal) {
      struct sigaction action {};
      ::sigaction(signal, nullptr, &action);
      // glibc adds its return trampoline to every action it sets; not a difference.
      s.actions.emplace_back(reinterpret_cast<void*>(action.sa_handler),
                             action.sa_flags & ~0x04000000);
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signal = 1; signal <= 64; ++signal) {
      if (sigismember(&mask, signal) == 1) s.blocked.push_back(signal);
    }
    return s;
  }
  // The signals that differ between the two, and "mask" if the masks do.
  std::string differences(const signal_snapshot& other) const {
    std::string text;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (actions[i] != other.actions[i]) text += std::to_string(i + 1) + " ";
    }
    if (blocked != other.blocked) text += "mask";
    return text;
  }
};

// The read behind restore() also says how many threads run, whether its descriptor had to be
// opened again (a case closed the worker's range), and whether the caller is a copy made by a
// raw fork system call, which copy_marker tells as well.
TEST(WorkerSignalBaseline, SnapshotCountsThreadsAndTellsReopeningAndCopies) {
  EXPECT_EQ(in_child([](int report) -> std::string {
              signal_baseline baseline;
              const copy_marker marker;
              baseline.restore();
              if (baseline.snapshot().copy || baseline.snapshot().reopened) return "quiet read flagged";
              if (baseline.baseline_threads() < 1) return "no thread count";
              if (baseline.snapshot().threads != baseline.baseline_threads()) return "count moved";
              std::promise<void> release;
              std::thread left([gate = release.get_future()]() mutable { gate.wait(); });
              baseline.restore();
              const long with_thread = baseline.snapshot().threads;
              release.set_value();
              left.join();
              // One more, or two where a sanitizer starts a thread of its own beside the
              // program's first.
              if (with_thread <= baseline.baseline_threads() ||
                  with_thread > baseline.baseline_threads() + 2) {
                return "with a thread running: " + std::to_string(with_thread);
              }
              const auto child = static_cast<pid_t>(::syscall(SYS_fork));
              if (child == 0) {
                // The copy: the parent waits for it, so the file it inherited shows the
                // original thread sleeping once the parent got as far as waitpid (on a loaded
                // machine that may take a moment after the fork).
                bool told = false;
                for (int look = 0; look < 200 && !told; ++look) {
                  baseline.restore();
                  told = baseline.snapshot().copy;
                  if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ::_exit((told ? 0 : 1) | (marker.is_copy() ? 0 : 2));
              }
              int status = 0;
              if (::waitpid(child, &status, 0) != child) return "waitpid failed";
              if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                return "copy not told: " + std::to_string(WEXITSTATUS(status));
              }
              if (marker.is_copy()) return "the original taken for a copy";
              ::close_range(3, static_cast<unsigned>(report) - 1, 0);
              ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
              baseline.restore();
              if (!baseline.snapshot().reopened || baseline.snapshot().copy) return "closing not seen";
              baseline.restore();
              if (baseline.snapshot().reopened) return "reopened again";
              return "";
            }),
            "");
}

TEST(WorkerSignalBaseline, PutsBackWhatTheCaseChanged) {
  struct row {
    const char* name;
    std::function<void()> before;  // the worker's own state, recorded by the baseline
    std::function<void()> the_case;
    std::vector<int> watched;
    std::uint64_t dispositions;  // expected changes
    bool mask;
    std::uint64_t discarded;
    unsigned timers;
    std::string left_changed;  // what is expected to stay changed ("" for nothing)
  };
  const itimerval in_an_hour{{0, 0}, {3600, 0}};
  const row rows[] = {
      {"nothing", {}, [] {}, {}, 0, false, 0, 0, ""},
      {"SIGPIPE ignored", {}, [] { ::signal(SIGPIPE, SIG_IGN); }, {}, bit(SIGPIPE), false, 0, 0, ""},
      // SIGXCPU rather than SIGSEGV: under AddressSanitizer SIGSEGV, SIGBUS and SIGFPE are
      // caught from the start, and a handler replacing another is not seen.
      {"SIGCHLD ignored and SIGXCPU caught", {},
       [] {
         ::signal(SIGCHLD, SIG_IGN);
         set_handler(SIGXCPU, first_handler);
       },
       {}, bit(SIGCHLD) | bit(SIGXCPU), false, 0, 0, ""},
      {"the worker's handler removed", [] { set_handler(SIGUSR2, first_handler); },
       [] { ::signal(SIGUSR2, SIG_DFL); }, {}, bit(SIGUSR2), false, 0, 0, ""},
      {"SIGTERM blocked", {},
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGTERM);
         ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
       },
       {}, 0, true, 0, 0, ""},
      {"SIGUSR1 blocked and left pending", {},
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGUSR1);
         ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
         ::raise(SIGUSR1);
       },
       {}, 0, true, bit(SIGUSR1), 0, ""},
      {"alarm armed", {}, [] { ::alarm(3600); }, {}, 0, false, 0, 1, ""},
      // The CPU-time timers are looked at only when an action changed kind, as arming one
      // with its handler does; armed without a handler, one is not seen.
      {"virtual timer armed with its handler", {},
       [&] {
         set_handler(SIGVTALRM, first_handler);
         ::setitimer(ITIMER_VIRTUAL, &in_an_hour, nullptr);
       },
       {}, bit(SIGVTALRM), false, 0, 2, ""},
      {"profiling timer armed with its handler", {},
       [&] {
         set_handler(SIGPROF, first_handler);
         ::setitimer(ITIMER_PROF, &in_an_hour, nullptr);
       },
       {}, bit(SIGPROF), false, 0, 4, ""},
      {"a handler replaced by another: not seen", [] { set_handler(SIGUSR2, first_handler); },
       [] { set_handler(SIGUSR2, second_handler); }, {}, 0, false, 0, 0,
       std::to_string(SIGUSR2) + " "},
      {"a handler replaced by another, the signal watched", [] { set_handler(SIGUSR2, first_handler); },
       [] { set_handler(SIGUSR2, second_handler); }, {SIGUSR2}, bit(SIGUSR2), false, 0, 0, ""},
      {"the descriptors closed, then SIGPIPE ignored", {},
       [] {
         ::close_range(3, report_number - 1, 0);
         ::close_range(report_number + 1, ~0U, 0);
         ::signal(SIGPIPE, SIG_IGN);
       },
       {}, bit(SIGPIPE), false, 0, 0, ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(in_child([&](int) -> std::string {
                if (r.before) r.before();
                const signal_snapshot recorded = signal_snapshot::take();
                signal_baseline baseline(r.watched);
                r.the_case();
                const signal_changes changes = baseline.restore();
                std::string wrong;
                if (changes.dispositions != r.dispositions) {
                  wrong += "dispositions " + std::to_string(changes.dispositions) + "; ";
                }
                if (changes.mask != r.mask) wrong += "mask; ";
                if (changes.discarded != r.discarded) wrong += "discarded; ";
                if (changes.timers != r.timers) wrong += "timers " + std::to_string(changes.timers) + "; ";
                const std::string left = recorded.differences(signal_snapshot::take());
                if (left != r.left_changed) wrong += "left changed: [" + left + "]; ";
                itimerval timer{};
                for (const int which : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
                  ::getitimer(which, &timer);
                  if (timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0) wrong += "timer left; ";
                }
                // Once put back, nothing is left to put back.
                if (const auto again = baseline.restore(); r.left_changed.empty() && again.any()) {
                  wrong += "second restore found changes: " + std::to_string(again.dispositions) + " " + std::to_string(again.timers) + " " + std::to_string(again.mask) + "; ";
                }
                return wrong;
              }),
              "")
        << r.name;
  }
}

// ---- Exit-time tools ----

#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool built_with_asan = true;
#else
constexpr bool built_with_asan = false;
#endif
#else
constexpr bool built_with_asan = false;
#endif

TEST(WorkerExitTools, ToolsFoundOnlyWhenLinked) {
  EXPECT_EQ(leak_checker_linked(), built_with_asan);
  EXPECT_EQ(linked_coverage_runtime(), coverage_runtime::none);  // tests build without coverage
}

__attribute__((noinline)) void leak_an_array() {
  int* leaked = new int[10];
  leaked[0] = 1;
  asm volatile("" : : "r"(leaked) : "memory");
}

// A case that leaked and returned is seen by the check that follows it, every time; a case
// that did not is not.
TEST(WorkerExitTools, RecoverableLeakCheckSeesTheLeakOfACaseThatJustReturned) {
  if (!leak_checker_linked()) {
    EXPECT_EQ(recoverable_leak_check(), leak_check::unavailable);
    GTEST_SKIP() << "LeakSanitizer is not linked";
  }
  for (int trial = 0; trial < 20; ++trial) {
    EXPECT_EQ(in_child([](int) -> std::string {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 2);  // LeakSanitizer's report
                if (recoverable_leak_check() != leak_check::clean) return "leak seen before any";
                leak_an_array();
                if (recoverable_leak_check() != leak_check::leaked) return "leak not seen";
                return "";
              }),
              "")
        << "trial " << trial;
  }
}

}  // namespace
}  // namespace tally::detail
