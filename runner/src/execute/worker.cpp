// The worker loop, its descriptor-level capture, and its terminate handler: a failed check
// whose failure escapes on a thread the case started, or out of a destructor, reaches
// std::terminate; the handler reports the case as failed with its first failed check and
// ends the worker, which the supervisor replaces.
#include "execute/worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>

#include "case/bounded_output.hpp"
#include "case/capture.hpp"
#include "platform/process.hpp"
#include "execute/worker_protocol.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// The worker's state, reachable from the terminate handler.
struct worker_state {
  const worker_setup* setup = nullptr;
  std::mutex mutex;  // guards the pipe and `running`
  bool running = false;
  std::size_t index = 0;
  clock_type::time_point started{};
  struct stat capture{};  // identity of the capture file, to notice a replaced fd 1 or 2
};

worker_state* the_worker = nullptr;
std::terminate_handler previous_terminate = nullptr;

bool is_capture(int fd, const struct stat& capture, struct stat& info) {
  return ::fstat(fd, &info) == 0 && info.st_dev == capture.st_dev && info.st_ino == capture.st_ino;
}

// Moves what the case wrote into `done.output` and empties the capture for the next case.
// Puts the capture back on fd 1 and 2 when the case closed or replaced them.
void collect_output(worker_state& w, completed_case& done) {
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
  done.output = read_bounded_output(fd, size, w.setup->output_bound);
  // The file is opened for appending, so the next write starts at 0 again.
  [[maybe_unused]] const int truncated = ::ftruncate(fd, 0);
}

void send(worker_state& w, const std::string& frames) {
  if (!write_all(w.setup->report_fd, frames.data(), frames.size())) ::_exit(1);  // supervisor gone
}

// Runs on the thread whose exception nobody caught. When a check of the running case failed,
// the case ends as failed with the first failed check; otherwise the default handler runs
// (its message goes to the capture) and the supervisor reports the abort.
void on_terminate() {
  worker_state* w = the_worker;
  failure_log* log = process_failure_log();
  auto first = log != nullptr ? log->take_first() : std::nullopt;
  if (w != nullptr && first) {
    std::unique_lock lock(w->mutex);
    if (w->running) {
      const worker_setup& s = *w->setup;
      const selected_case& selected = (*s.cases)[w->index];
      write_failure_report(*first, s.frame.hint_given);
      completed_case done;
      done.elapsed = s.frame.fixed_elapsed ? std::chrono::nanoseconds(*s.frame.fixed_elapsed)
                                           : clock_type::now() - w->started;
      judge(*selected.descriptor, raw_outcome{raw_outcome::how::raised, std::move(first->message)},
            done);
      collect_output(*w, done);
      append_note(done);
      if (s.fail_fast && counts_as_failure(done.result)) s.shared->stop.store(true);
      std::string frames;
      encode(finished_frame{static_cast<std::uint32_t>(w->index), std::move(done)}, frames);
      send(*w, frames);
      ::_exit(0);
    }
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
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

void worker_main(const worker_setup& setup) {
  static worker_state state;  // static: the terminate handler may run after main's frame is gone
  state.setup = &setup;
  if (setup.capture_fd >= 0) {
    ::dup2(setup.capture_fd, STDOUT_FILENO);
    ::dup2(setup.capture_fd, STDERR_FILENO);
    ::fstat(setup.capture_fd, &state.capture);
    // Line-buffered, so what a case printed before it crashed is in the capture.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  set_thread_number(setup.thread_number);
  the_worker = &state;
  previous_terminate = std::set_terminate(on_terminate);

  const std::vector<selected_case>& cases = *setup.cases;
  std::string frames;
  std::size_t taken_first = 0;
  for (;;) {
    std::uint64_t index = cases.size();
    if (!setup.shared->stop.load()) {
      index = taken_first < setup.first.size() ? setup.first[taken_first++]
                                               : setup.shared->next.fetch_add(1);
    }
    if (index >= cases.size()) {
      encode(done_frame{}, frames);
      std::lock_guard lock(state.mutex);
      send(state, frames);
      ::_exit(0);
    }
    setup.shared->claimed[setup.slot].store(index + 1);
    encode(started_frame{static_cast<std::uint32_t>(index)}, frames);
    {
      std::lock_guard lock(state.mutex);
      send(state, frames);
      state.running = true;
      state.index = index;
      state.started = clock_type::now();
    }
    frames.clear();
    completed_case done =
        run_case(cases[index], setup.frame, setup.measure, nullptr, setup.thread_number);
    {
      std::lock_guard lock(state.mutex);
      state.running = false;
    }
    collect_output(state, done);
    append_note(done);
    if (setup.fail_fast && counts_as_failure(done.result)) setup.shared->stop.store(true);
    done.descriptor = nullptr;
    encode(finished_frame{static_cast<std::uint32_t>(index), std::move(done)}, frames);
  }
}

}  // namespace tally::detail
