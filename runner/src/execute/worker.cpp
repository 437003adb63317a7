// The worker loop, its descriptor-level capture, and its terminate handler: a failed check
// whose failure escapes on a thread the case started, or out of a destructor, reaches
// std::terminate; the handler reports the case as failed with its first failed check and
// ends the worker, which the supervisor replaces.
#include "execute/worker.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>

#include "case/capture.hpp"
#include "case/failure_log.hpp"
#include "execute/worker_protocol.hpp"
#include "platform/process.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// The worker's state, reachable from the terminate handler. Static: the handler may run after
// worker_main's frame is gone, and a check on a thread a case left behind may record a
// failure at any time, so the log must live as long as the process.
struct worker_state {
  const worker_setup* setup = nullptr;
  failure_log failures;
  std::mutex mutex;  // guards the channel and `running`
  bool running = false;
  std::size_t index = 0;
  clock_type::time_point started{};
  struct stat capture{};  // identity of the capture file, to notice a replaced fd 1 or 2
};

worker_state the_worker;
std::terminate_handler previous_terminate = nullptr;
// Set in a process forked by a case: such a copy of the worker never reports anything.
bool forked_copy = false;

bool is_capture(int fd, const struct stat& capture, struct stat& info) {
  return ::fstat(fd, &info) == 0 && info.st_dev == capture.st_dev && info.st_ino == capture.st_ino;
}

// Moves what the case wrote into `record.output` and empties the capture for the next case.
// Puts the capture back on fd 1 and 2 when the case closed or replaced them.
void collect_output(worker_state& w, case_record& record) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int fd = w.setup->capture_fd;
  if (fd < 0) return;
  struct stat info {};
  std::size_t size = 0;
  if (is_capture(STDOUT_FILENO, w.capture, info)) {
    size = static_cast<std::size_t>(info.st_size);
  } else {
    ::dup2(fd, STDOUT_FILENO);
    size = file_size(fd);
  }
  if (!is_capture(STDERR_FILENO, w.capture, info)) ::dup2(fd, STDERR_FILENO);
  if (size == 0) return;
  record.output = read_bounded_output(fd, size, w.setup->cases->rules.output_bound());
  // The file is opened for appending, so the next write starts at 0 again.
  [[maybe_unused]] const int truncated = ::ftruncate(fd, 0);
}

// Writes `frames` to the supervisor; a worker whose supervisor is gone has nothing to do.
void send(worker_state& w, const std::string& frames) {
  if (!write_all(w.setup->channel_fd, frames.data(), frames.size())) ::_exit(1);
}

// Settles the running case from `record`, sends its frame and ends the worker. For endings
// the worker sees itself before it dies (the terminate handler, a thread's end).
[[noreturn]] void finish_and_exit(worker_state& w, case_record&& record) {
  const worker_setup& s = *w.setup;
  record.elapsed = clock_type::now() - w.started;
  collect_output(w, record);
  completed_case done = s.cases->rules.settle(s.cases->cases[w.index], std::move(record));
  if (s.cases->rules.stops_run(done)) s.shared->stop.store(true);
  done.descriptor = nullptr;
  std::string frames;
  encode(finished_frame{static_cast<std::uint32_t>(w.index), std::move(done)}, frames);
  send(w, frames);
  ::_exit(0);
}

case_record ended_as(case_end::how kind, std::string text = {}) {
  case_record record;
  record.end = {kind, 0, std::move(text)};
  return record;
}

// Runs on the thread whose exception nobody caught. When a check of the running case failed,
// the case ends as failed with the first failed check; otherwise the default handler runs
// (its message goes to the capture) and the supervisor reports the abort.
void on_terminate() {
  worker_state& w = the_worker;
  if (!forked_copy && w.setup != nullptr) {
    std::unique_lock lock(w.mutex);
    auto first = w.failures.take_first();
    if (w.running && first) {
      write_failure_report(*first, &w.setup->shared->hint_given);
      finish_and_exit(w, ended_as(case_end::how::raised, std::move(first->message)));
    }
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void note_fork_in_child() noexcept { forked_copy = true; }

}  // namespace

std::string read_bounded_output(int fd, std::size_t size, std::size_t bound) {
  return bounded_text(size, bound, [fd](std::size_t offset, std::size_t length, std::string& out) {
    read_at(fd, offset, length, out);
  });
}

void worker_main(const worker_setup& setup) {
  worker_state& state = the_worker;
  state.setup = &setup;
  if (setup.capture_fd >= 0) {
    ::dup2(setup.capture_fd, STDOUT_FILENO);
    ::dup2(setup.capture_fd, STDERR_FILENO);
    ::fstat(setup.capture_fd, &state.capture);
    // Line-buffered, so what a case printed before it crashed is in the capture.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  set_thread_number(setup.thread_number);
  set_process_failure_log(&state.failures);
  previous_terminate = std::set_terminate(on_terminate);
  // A case that forks and whose child returns into the runner (a forgotten _exit, daemon())
  // must not leave a second worker taking cases and writing frames.
  ::pthread_atfork(nullptr, nullptr, note_fork_in_child);

  const phase& p = *setup.cases;
  const frame_settings settings{&setup.shared->hint_given, &state.failures};
  std::string frames;
  std::size_t taken_first = 0;
  for (;;) {
    std::uint64_t index = p.cases.size();
    if (!setup.shared->stop.load()) {
      index = taken_first < setup.first.size() ? setup.first[taken_first++]
                                               : setup.shared->next.fetch_add(1);
    }
    if (index >= p.cases.size()) {
      encode(done_frame{}, frames);
      std::lock_guard lock(state.mutex);
      send(state, frames);
      ::_exit(0);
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
      record = thread_exit_guard(
          [&] {
            return run_case(*selected.descriptor, settings, p.rules.measures(), nullptr,
                            setup.thread_number);
          },
          [&] {
            if (forked_copy) ::_exit(0);
            std::lock_guard lock(state.mutex);
            finish_and_exit(state, ended_as(case_end::how::thread_exited));
          });
      if (forked_copy) ::_exit(0);
    }
    {
      std::lock_guard lock(state.mutex);
      state.running = false;
    }
    collect_output(state, record);
    completed_case done = p.rules.settle(selected, std::move(record));
    if (p.rules.stops_run(done)) setup.shared->stop.store(true);
    done.descriptor = nullptr;
    encode(finished_frame{static_cast<std::uint32_t>(index), std::move(done)}, frames);
  }
}

}  // namespace tally::detail
