// The worker loop, its descriptor-level capture, and the two ways a case ends with its worker:
// a failed check whose failure escapes on a thread the case started, or out of a destructor,
// reaches std::terminate; a failed check in code built without exceptions abandons its case.
// Either way the worker reports the case as failed with its first failed check and ends, and
// the supervisor replaces it, so nothing the case held reaches the next case.
#include "execute/worker.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "case/abandon.hpp"
#include "case/bounded_output.hpp"
#include "case/capture.hpp"
#include "case/case_resources.hpp"
#include "case/failure_log.hpp"
#include "execute/worker_protocol.hpp"
#include "execute/worker_start.hpp"
#include "execute/worker_guard.hpp"
#include "platform/copy_marker.hpp"
#include "platform/exit_tools.hpp"
#include "platform/job_control.hpp"
#include "platform/process.hpp"
#include "platform/signal_baseline.hpp"
#include "platform/standard_streams.hpp"
#include "platform/worker_hygiene.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// The worker's own descriptors sit at or above this number, out of the way of a case that
// writes to small numbers it never opened.
constexpr int high_descriptors = 200;

// The worker's state, reachable from the terminate handler. Static: the handler may run after
// worker_main's frame is gone, and a check on a thread a case left behind may record a
// failure at any time, so the log must live as long as the process.
struct worker_state {
  const worker_setup* setup = nullptr;
  worker_setup assigned;  // a spare's setup, once its slot is given
  failure_log failures;
  case_resources resources;  // the running case's, for every thread of the process
  std::mutex mutex;  // guards the channel and `running`
  bool running = false;
  std::size_t index = 0;
  clock_type::time_point started{};
  int channel = -1;
  int capture_fd = -1;
  struct stat capture{};  // identity of the capture file, to notice a replaced fd 1 or 2
  struct stat channel_identity{};
  // The case took something the worker needs (a descriptor it closed, a process, a thread
  // or a leak it left behind): the next case runs in a fresh worker.
  bool retire = false;
  // Something shows the case closed or replaced descriptors: the channel's identity is
  // checked before the next write (not after every case: a system call each).
  bool check_channel = false;
  int pid = 0;
  std::optional<copy_marker> marker;  // made in the worker: tells its copies apart
};

worker_state the_worker;
std::terminate_handler previous_terminate = nullptr;
// Set in a process forked by a case: such a copy of the worker never reports anything.
bool forked_copy = false;

// Whether this process is a copy of the worker a case made (fork, a raw fork or clone system
// call) and that returned into the runner. Free: a flag and a load from memory.
bool is_copy(const worker_state& w) {
  return forked_copy || (w.marker && w.marker->is_copy());
}

// The same, also for a copy that shares the worker's memory (vfork): one system call more, for
// the paths that are not taken after every case.
bool is_copy_sharing_memory(const worker_state& w) {
  return is_copy(w) || (w.pid != 0 && ::getpid() != w.pid);
}

bool is_capture(int fd, const struct stat& capture, struct stat& info) {
  return ::fstat(fd, &info) == 0 && info.st_dev == capture.st_dev && info.st_ino == capture.st_ino;
}

// Moves what the case wrote into `record.output` and empties the capture for the next case.
// Puts the capture back on fd 1 and 2 when the case closed or replaced them; a capture the
// case closed altogether is opened again from the supervisor's copy.
void collect_output(worker_state& w, case_record& record) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (w.capture_fd < 0) return;
  struct stat info {};
  int fd = STDOUT_FILENO;  // the same open file as the capture, while the case left it so
  std::size_t size = 0;
  if (is_capture(STDOUT_FILENO, w.capture, info)) {
    size = static_cast<std::size_t>(info.st_size);
  } else {
    w.check_channel = true;  // the case was at the descriptors
    if (!descriptor_is(w.capture_fd, w.capture)) {
      w.retire = true;
      // The supervisor holds the capture under the number the worker inherited it as.
      auto reopened = reopen_parent_descriptor(w.setup->supervisor_pid, w.setup->capture_fd,
                                               O_RDWR | O_APPEND);
      if (!reopened || !descriptor_is(reopened->get(), w.capture)) return;
      ::dup2(reopened->get(), w.capture_fd);
      ::fcntl(w.capture_fd, F_SETFD, FD_CLOEXEC);
    }
    ::dup2(w.capture_fd, STDOUT_FILENO);
    fd = w.capture_fd;
    size = file_size(fd);
  }
  if (!is_capture(STDERR_FILENO, w.capture, info)) {
    w.check_channel = true;
    ::dup2(w.capture_fd, STDERR_FILENO);
  }
  if (size == 0) return;
  record.output = read_bounded_output(fd, size, w.setup->cases->rules.output_bound());
  // The file is opened for appending, so the next write starts at 0 again.
  [[maybe_unused]] const int truncated = ::ftruncate(fd, 0);
}

// Puts the channel back under its number, opened again through the supervisor's end: the
// case closed it, or put something else there. The worker ends after this case.
void restore_channel(worker_state& w) {
  w.retire = true;
  auto reopened = reopen_parent_descriptor(w.setup->supervisor_pid,
                                           w.setup->supervisor_channel_fd, O_WRONLY);
  if (!reopened || !descriptor_is(reopened->get(), w.channel_identity)) ::_exit(1);
  // Whatever the case left under the number is closed by this; its case has returned.
  if (::dup3(reopened->get(), w.channel, O_CLOEXEC) < 0) ::_exit(1);
}

// Writes `frames` to the supervisor, never into a file a case put under the channel's number:
// when anything shows the case was at the descriptors, the channel's identity is checked first.
// A worker whose supervisor is gone has nothing left to do.
void send(worker_state& w, const std::string& frames) {
  if (w.check_channel) {
    w.check_channel = false;
    if (!descriptor_is(w.channel, w.channel_identity)) restore_channel(w);
  }
  if (write_all(w.channel, frames.data(), frames.size())) return;
  if (errno != EBADF || descriptor_is(w.channel, w.channel_identity)) ::_exit(1);
  restore_channel(w);
  if (!write_all(w.channel, frames.data(), frames.size())) ::_exit(1);
}

// Ends the worker the way every tool that works at exit expects, without running the
// program's exit handlers and static destructors, which belong to the supervisor.
[[noreturn]] void end_worker() {
  write_coverage_counters();
  ::_exit(0);
}

// Settles the running case from `record`, sends its frame and ends the worker. For endings
// the worker sees itself before it dies (the terminate handler, a thread's end).
[[noreturn]] void finish_and_exit(worker_state& w, case_record&& record) {
  const worker_setup& s = *w.setup;
  record.elapsed = clock_type::now() - w.started;
  record.leftovers = w.resources.take();
  collect_output(w, record);
  record.output += record.lost_report;
  completed_case done = s.cases->rules.settle(s.cases->cases[w.index], std::move(record));
  if (s.cases->rules.stops_run(done)) s.shared->stop.store(true);
  done.descriptor = nullptr;
  std::string frames;
  encode(finished_frame{static_cast<std::uint32_t>(w.index), std::move(done)}, frames);
  w.check_channel = true;  // not after every case: this path ends the worker
  send(w, frames);
  end_worker();
}

case_record ended_as(case_end::how kind, std::string text = {}) {
  case_record record;
  record.end = {kind, 0, std::move(text)};
  return record;
}

// Ends the running case as failed by its first failed check, `fallback` when none is
// recorded, and the worker with it. Returns only when it cannot: in a copy of the worker a
// case forked, before the worker is set up, between cases, or with no failure to report.
void end_with_failed_check(worker_state& w, const recorded_failure* fallback) {
  if (w.setup == nullptr || is_copy_sharing_memory(w)) return;
  std::unique_lock lock(w.mutex);
  if (!w.running) return;
  std::optional<recorded_failure> first = w.failures.take_first();
  if (!first && fallback != nullptr) first = *fallback;
  if (!first) return;
  std::string lost = write_failure_report(*first, &w.setup->shared->hint_given);
  case_record record = ended_as(
      case_end::how::raised,
      joined_failure_texts(w.failures.take_go_on(), std::move(first->message)));
  record.lost_report = std::move(lost);
  finish_and_exit(w, std::move(record));
}

// Runs on the thread whose exception nobody caught. When a check of the running case failed,
// the case ends as failed with the first failed check; otherwise the default handler runs
// (its message goes to the capture) and the supervisor reports the abort.
void on_terminate() {
  end_with_failed_check(the_worker, nullptr);
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

// Runs on the thread whose check failed in code built without exceptions, on the case's own
// thread or one it started. The process cannot go on: what the case held is still held.
void on_abandoned_case(const recorded_failure& failure) {
  end_with_failed_check(the_worker, &failure);
}

// Runs on the thread that skipped its case in code built without exceptions. A check that
// failed before decides the case, as it does when the skip unwinds.
void on_skipped_case(std::string reason) {
  worker_state& w = the_worker;
  if (w.setup == nullptr || is_copy_sharing_memory(w)) return;
  {
    std::unique_lock lock(w.mutex);
    if (!w.running) return;
  }
  end_with_failed_check(w, nullptr);
  std::unique_lock lock(w.mutex);
  if (!w.running) return;
  // Checks that failed and went on fail the case too; their reports are in its output.
  if (go_on_texts go_on = w.failures.take_go_on(); !go_on.empty()) {
    finish_and_exit(w, ended_as(case_end::how::raised, joined_failure_texts(std::move(go_on), {})));
  }
  finish_and_exit(w, ended_as(case_end::how::skipped, std::move(reason)));
}

void note_fork_in_child() noexcept { forked_copy = true; }

// The running case made its scratch directory: the supervisor hears of it at once, so a case
// that ends its worker, or is ended, still names the directory it keeps.
void announce_scratch_dir(const std::string& path) {
  worker_state& w = the_worker;
  if (forked_copy || w.setup == nullptr) return;
  std::lock_guard lock(w.mutex);
  if (!w.running) return;
  std::string frame;
  encode(scratch_frame{static_cast<std::uint32_t>(w.index), path}, frame);
  send(w, frame);
}

}  // namespace

std::string read_bounded_output(int fd, std::size_t size, std::size_t bound) {
  std::string out;
  if (size <= bound) {
    read_at(fd, 0, size, out);
    return out;
  }
  const std::size_t half = bound / 2;
  read_at(fd, 0, half, out);
  out += omitted_line(size - 2 * half);
  read_at(fd, size - half, half, out);
  return out;
}

namespace {

// Makes the freshly forked process a worker that cases cannot reach past: its own
// descriptors moved high and every inherited one it was not given closed, standard input
// from /dev/null, the capture on 1 and 2, orphans of its cases kept within reach, and its
// whole group ended if the supervisor dies, however it dies.
void prepare(worker_state& w, const worker_setup& setup) {
  set_child_subreaper(true);
  end_group_when_parent_dies(setup.supervisor_pid);
  w.pid = ::getpid();
  w.marker.emplace();
  w.channel = move_descriptor_high(setup.channel_fd, high_descriptors).value_or(setup.channel_fd);
  if (setup.capture_fd >= 0) {
    w.capture_fd =
        move_descriptor_high(setup.capture_fd, high_descriptors).value_or(setup.capture_fd);
  }
  std::vector<int> keep{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, w.channel};
  if (w.capture_fd >= 0) keep.push_back(w.capture_fd);
  if (setup.assignment_fd >= 0) keep.push_back(setup.assignment_fd);
  if (setup.program_descriptors != nullptr) {
    keep.insert(keep.end(), setup.program_descriptors->begin(), setup.program_descriptors->end());
  }
  if (setup.close_inherited) close_descriptors_except(keep);
  stdin_from_null();
  mark_standard_input();
  ::fstat(w.channel, &w.channel_identity);
  if (w.capture_fd >= 0) {
    ::dup2(w.capture_fd, STDOUT_FILENO);
    ::dup2(w.capture_fd, STDERR_FILENO);
    ::fstat(w.capture_fd, &w.capture);
    // Line-buffered, so what a case printed before it crashed is in the capture.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  // Output straight to the terminal (--no-capture), from a process group of its own, must
  // not stop the worker under `stty tostop`.
  let_terminal_output_through();
  // What the supervisor counted before the fork is its own to write.
  reset_coverage_counters();
}

// Whether leaks can be told apart per case in this worker: LeakSanitizer is linked and finds
// nothing before the first case (a leak from before the run would be reported again after
// every case; the supervisor's own check at exit reports it instead).
bool leaks_checkable_per_case() {
  if (!leak_checker_linked()) return false;
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  const bool clean = recoverable_leak_check() == leak_check::clean;
  if (saved >= 0) ::dup2(saved, STDERR_FILENO);
  if (saved >= 0) ::close(saved);
  if (null >= 0) ::close(null);
  return clean;
}

// What the read behind the signal restore showed of the case: a copy of the worker ends at
// once, a case that was at the worker's descriptors has the channel checked before the next
// frame, and one that left a thread running is the last of its worker.
void after_case(worker_state& w, signal_baseline& signals) {
  const thread_snapshot& seen = signals.snapshot();
  if (seen.copy) ::_exit(0);
  // A case that cleared the parent-death signal or took it would leave this worker running
  // after a SIGKILL of the supervisor: armed again, before the next case, unless a warden
  // ends the worker then whatever its cases did.
  if (!w.setup->warden_watches && !parent_death_armed()) {
    end_group_when_parent_dies(w.setup->supervisor_pid);
  }
  if (seen.reopened || !signals.reads_summary()) w.check_channel = true;
  if (threads_left_running(signals)) w.retire = true;
}

// A spare's wait for its slot: returns the setup it serves in; ends the worker when the
// supervisor closes the pipe instead (the run needed no spare), or gives a slot it does not
// have.
const worker_setup& wait_for_slot(worker_state& w, const worker_setup& spare) {
  const int fd = spare.assignment_fd;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string line;
  char buffer[256];
  while (line.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) end_worker();
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  worker_ticket place;
  const auto read = read_assignment(line.substr(0, line.find('\n')), place);
  if (!read || place.slot >= spare.slot_count) {
    std::fprintf(stderr, "error: tally worker: %s\n",
                 read ? "the spare was given a slot the run does not have" : read.error().c_str());
    std::fflush(stderr);
    ::_exit(101);
  }
  w.assigned = spare;
  w.assigned.assignment_fd = -1;
  w.assigned.claimed = spare.claims + place.slot;
  w.assigned.first = std::move(place.first);
  w.assigned.thread_number = place.thread_number;
  return w.assigned;
}

}  // namespace

void worker_main(const worker_setup& given) {
  worker_state& state = the_worker;
  state.setup = &given;
  prepare(state, given);
  set_process_failure_log(&state.failures);
  set_process_resources(&state.resources);
  set_scratch_dir_listener(announce_scratch_dir);
  previous_terminate = std::set_terminate(on_terminate);
  const abandon_handler_scope abandoning(on_abandoned_case, on_skipped_case);
  // A case that forks and whose child returns into the runner (a forgotten _exit, daemon())
  // must not leave a second worker taking cases and writing frames.
  ::pthread_atfork(nullptr, nullptr, note_fork_in_child);
  // After the worker's own descriptors: the baseline's descriptor goes below them (see
  // signal_baseline and check_channel).
  signal_baseline signals;
  const bool check_leaks = leaks_checkable_per_case();
  const worker_setup& setup = given.assignment_fd >= 0 ? wait_for_slot(state, given) : given;
  state.setup = &setup;
  set_thread_number(setup.thread_number);

  const phase& p = *setup.cases;
  const frame_settings settings{&setup.shared->hint_given, &state.failures, false};
  std::string frames;
  std::size_t taken_first = 0;
  for (;;) {
    std::uint64_t index = p.cases.size();
    if (!setup.shared->stop.load() && !state.retire) {
      index = taken_first < setup.first.size() ? setup.first[taken_first++]
                                               : setup.shared->next.fetch_add(1);
    }
    if (index >= p.cases.size()) {
      encode(done_frame{}, frames);
      std::lock_guard lock(state.mutex);
      send(state, frames);
      // Whatever the last case left running ends with its worker, not later.
      if (state.retire) end_child_processes(std::chrono::milliseconds(200));
      end_worker();
    }
    setup.claimed->store(index + 1);
    encode(started_frame{static_cast<std::uint32_t>(index)}, frames);
    {
      std::lock_guard lock(state.mutex);
      send(state, frames);
      state.running = true;
      state.index = index;
      state.started = clock_type::now();
    }
    frames.clear();
    const selected_case& selected = p.cases[index];
    case_record record;
    if (!p.rules.skips(selected)) {
      state.failures.clear();
      const std::size_t heap_before = check_leaks ? allocated_bytes() : 0;
      record = thread_exit_guard(
          [&] {
            return run_case(*selected.descriptor, settings, p.rules.measures(), nullptr,
                            setup.thread_number);
          },
          [&] {
            if (is_copy_sharing_memory(state)) ::_exit(0);
            std::lock_guard lock(state.mutex);
            finish_and_exit(state, ended_as(case_end::how::thread_exited));
          });
      if (is_copy(state)) ::_exit(0);
      // A disposition, mask or timer the case changed does not reach the next case.
      signals.restore();
      after_case(state, signals);
      if (check_leaks && allocated_bytes() > heap_before &&
          recoverable_leak_check() == leak_check::leaked) {
        // The report went to fd 2, the case's output; the leak would be found again after
        // every later case, so they run in a fresh worker.
        if (record.end.returned()) record.end = {case_end::how::leaked, 0, {}};
        state.retire = true;
      }
    }
    {
      std::lock_guard lock(state.mutex);
      state.running = false;
    }
    collect_output(state, record);
    // The failed-check report a full capture refused ends the output all the same.
    const bool report_lost = !record.lost_report.empty();
    if (report_lost) record.output += record.lost_report;
    const stream_trouble streams = settle_standard_streams();
    // A FILE closed for good cannot be mended: the next case runs in a fresh worker.
    if (streams.stream_closed) state.retire = true;
    // A process the case left running would write into the next case's output.
    if (has_live_children()) state.retire = true;
    completed_case done = p.rules.settle(selected, std::move(record));
    if (streams.output_failed && !report_lost) keep_failure_text(done);
    if (p.rules.stops_run(done)) setup.shared->stop.store(true);
    done.descriptor = nullptr;
    encode(finished_frame{static_cast<std::uint32_t>(index), std::move(done)}, frames);
  }
}

}  // namespace tally::detail
