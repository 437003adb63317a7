// The supervisor's poll loop. One slot per worker: its pipe, its capture file, the case it
// runs and that case's deadlines. A worker's death is data: whatever case it was running is
// reported as failed with what ended it, and its output so far; then the group is ended (so
// nothing the case started lives on) and a fresh worker takes the slot.
#include "execute/supervisor.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "case/case_frame.hpp"
#include "platform/process.hpp"
#include "execute/worker.hpp"
#include "execute/worker_protocol.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// How long the loop lets frames gather after a round that read some.
constexpr std::chrono::microseconds gather_time{500};

enum class case_state : std::uint8_t { pending, started, finished };
enum class stop_reason : std::uint8_t { none, time_limit, interrupt };

struct worker_slot {
  unsigned number = 2;  // the thread number its case reports show
  int pid = -1;         // -1: no worker in the slot
  unique_fd pipe;
  unique_fd capture;
  frame_reader reader;
  std::optional<std::size_t> running;  // the case it runs
  clock_type::time_point started{};
  std::optional<clock_type::time_point> notice_at;
  std::optional<clock_type::time_point> limit_at;
  std::chrono::seconds limit{0};
  stop_reason stopping = stop_reason::none;
  std::optional<clock_type::time_point> kill_at;  // SIGKILL after the grace
  bool may_have_ended = false;
};

class phase {
 public:
  phase(const std::vector<selected_case>& cases, const run_plan& plan, std::size_t workers,
        bool measure, signal_watch& signals, run_listener& listener)
      : cases_(cases),
        plan_(plan),
        measure_(measure),
        signals_(signals),
        listener_(listener),
        states_(cases.size(), case_state::pending),
        retried_(cases.size(), false),
        memory_(sizeof(phase_shared) + workers * sizeof(std::atomic<std::uint64_t>)),
        shared_(new (memory_.data()) phase_shared),
        slots_(workers) {
    for (std::size_t i = 1; i < workers; ++i) new (&shared_->claimed[i]) std::atomic<std::uint64_t>(0);
    for (std::size_t i = 0; i < workers; ++i) slots_[i].number = static_cast<unsigned>(i + 2);
  }

  ~phase() {
    // Only after an exception: end every worker that is still there.
    for (worker_slot& slot : slots_) {
      if (slot.pid <= 0) continue;
      signal_group(slot.pid, SIGKILL);
      int status = 0;
      while (::waitpid(slot.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  phase(const phase&) = delete;
  phase& operator=(const phase&) = delete;

  // Runs the phase to its end; returns the interrupting signal, or 0.
  int run() {
    for (std::size_t i = 0; i < slots_.size(); ++i) start(i);
    while (std::any_of(slots_.begin(), slots_.end(), [](auto& s) { return s.pid > 0; })) {
      frames_read_ = 0;
      wait_for_events();
      listener_.events_delivered();
      // Frames arrived: more will follow soon. Letting them gather for a moment costs the
      // report at most that moment and spares a wake-up (and a write of the report) per
      // case; a worker writing into a pipe nobody waits on pays no wake-up either.
      if (frames_read_ > 0) std::this_thread::sleep_for(gather_time);
    }
    return interrupted_;
  }

  [[nodiscard]] bool failed() const { return failed_; }

 private:
  void start(std::size_t i) {
    worker_slot& slot = slots_[i];
    pipe_ends ends = make_pipe();
    slot.pipe = std::move(ends.read);
    slot.capture = plan_.capture ? make_capture_file() : unique_fd();
    slot.reader = frame_reader();
    slot.running.reset();
    slot.stopping = stop_reason::none;
    slot.kill_at.reset();
    slot.may_have_ended = false;
    worker_setup setup;
    setup.cases = &cases_;
    setup.frame = frame_settings_of(plan_, &shared_->hint_given);
    setup.frame.one_case_per_process = true;
    setup.measure = measure_;
    setup.fail_fast = plan_.fail_fast;
    setup.output_bound = plan_.output_bound;
    setup.shared = shared_;
    setup.slot = i;
    setup.first = std::move(requeued_);
    requeued_.clear();
    setup.thread_number = slot.number;
    setup.report_fd = ends.write.get();
    setup.capture_fd = slot.capture.get();
    slot.pid = start_worker([&setup] { worker_main(setup); });
  }

  [[nodiscard]] bool cases_left() const {
    return !interrupted_ && !shared_->stop.load() &&
           (!requeued_.empty() || shared_->next.load() < cases_.size());
  }

  void wait_for_events() {
    std::vector<pollfd> fds{{signals_.fd(), POLLIN, 0}};
    std::vector<std::size_t> owners;
    std::optional<clock_type::time_point> deadline;
    const auto consider = [&](const std::optional<clock_type::time_point>& at) {
      if (at && (!deadline || *at < *deadline)) deadline = at;
    };
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      worker_slot& slot = slots_[i];
      if (slot.pid <= 0) continue;
      if (slot.pipe) {
        fds.push_back({slot.pipe.get(), POLLIN, 0});
        owners.push_back(i);
      }
      consider(slot.notice_at);
      if (slot.stopping == stop_reason::none) consider(slot.limit_at);
      consider(slot.kill_at);
    }
    int timeout = -1;
    if (deadline) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock_type::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 3'600'000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      throw supervision_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) {
      bool child_ended = false;
      if (const int signal = signals_.drain(child_ended); signal != 0 && interrupted_ == 0) {
        interrupt(signal);
      }
      if (child_ended) {
        for (worker_slot& slot : slots_) slot.may_have_ended = true;
      }
    }
    for (std::size_t k = 0; k < owners.size(); ++k) {
      if (fds[k + 1].revents != 0) read_pipe(owners[k]);
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      worker_slot& slot = slots_[i];
      if (slot.pid <= 0 || !slot.may_have_ended) continue;
      slot.may_have_ended = false;
      if (const auto status = try_reap(slot.pid)) ended(i, *status);
    }
    check_deadlines();
  }

  // Reads what the slot's pipe holds now and delivers the frames it completes.
  void read_pipe(std::size_t i) {
    worker_slot& slot = slots_[i];
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(slot.pipe.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {  // every writer is gone: the worker has ended or is about to
        slot.pipe.reset();
        slot.may_have_ended = true;
      }
      if (n <= 0) break;
      slot.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    while (auto frame = slot.reader.next()) {
      ++frames_read_;
      if (auto* started = std::get_if<started_frame>(&*frame)) {
        // A worker being ended may still have taken the next case: that one runs again in
        // the next worker (see `ended`), it is not announced here.
        if (slot.stopping != stop_reason::none) continue;
        case_started(slot, started->index);
      } else if (auto* finished = std::get_if<finished_frame>(&*frame)) {
        // A case being ended by its limit or an interruption is judged when its worker ends.
        if (slot.stopping != stop_reason::none && slot.running == finished->index) continue;
        slot.running.reset();
        finish(finished->index, std::move(finished->result));
      } else {
        slot.may_have_ended = true;  // done: the worker exits now
      }
    }
  }

  void case_started(worker_slot& slot, std::size_t index) {
    const CaseDescriptor& descriptor = *cases_.at(index).descriptor;
    states_[index] = case_state::started;
    slot.running = index;
    slot.started = clock_type::now();
    slot.notice_at = slot.started + plan_.notice_after;
    slot.limit = descriptor.timeout.value_or(plan_.case_timeout.value_or(std::chrono::seconds{0}));
    slot.limit_at.reset();
    if (slot.limit.count() > 0) slot.limit_at = slot.started + slot.limit;
    listener_.case_started(descriptor);
  }

  void finish(std::size_t index, completed_case&& result) {
    states_[index] = case_state::finished;
    result.descriptor = cases_[index].descriptor;
    if (counts_as_failure(result.result)) {
      failed_ = true;
      if (plan_.fail_fast) shared_->stop.store(true);
    }
    for (worker_slot& slot : slots_) {
      if (slot.running == index) slot.notice_at.reset();
    }
    listener_.case_finished(std::move(result));
  }

  // The worker of slot `i` has ended with wait status `status`.
  void ended(std::size_t i, int status) {
    worker_slot& slot = slots_[i];
    signal_group(slot.pid, SIGKILL);  // whatever its cases started
    slot.pid = -1;
    if (slot.pipe) read_pipe(i);  // frames it wrote before it ended
    slot.pipe.reset();
    // A case it took but had not started when it ended (ended by its previous case, or from
    // outside) did nothing wrong: it runs again in the next worker, once.
    if (const std::uint64_t claimed = shared_->claimed[i].load();
        claimed > 0 && states_[claimed - 1] == case_state::pending && slot.running != claimed - 1) {
      if (!retried_[claimed - 1]) {
        retried_[claimed - 1] = true;
        requeued_.push_back(claimed - 1);
      } else if (!slot.running) {
        case_started(slot, claimed - 1);  // twice: it is reported as what ended its worker
      }
    }
    if (slot.running) {
      completed_case done;
      done.result = verdict::failed_message;
      done.message = what_ended(slot, status);
      done.hard_time_limit = slot.stopping == stop_reason::time_limit;
      if (slot.capture) {
        done.output = read_bounded_output(slot.capture.get(), file_size(slot.capture.get()),
                                          plan_.output_bound);
      }
      append_note(done);
      done.elapsed = plan_.fixed_elapsed ? std::chrono::nanoseconds(*plan_.fixed_elapsed)
                                         : clock_type::now() - slot.started;
      const std::size_t index = *slot.running;
      slot.running.reset();
      finish(index, std::move(done));
    }
    slot.capture.reset();
    slot.notice_at.reset();
    slot.limit_at.reset();
    slot.kill_at.reset();
    if (cases_left()) start(i);
  }

  std::string what_ended(const worker_slot& slot, int status) const {
    switch (slot.stopping) {
      case stop_reason::time_limit:
        return fmt::format("the case ran past its time limit of {} s and was ended",
                           slot.limit.count());
      case stop_reason::interrupt:
        return fmt::format("interrupted by {}", signal_name(interrupted_));
      case stop_reason::none: break;
    }
    if (WIFSIGNALED(status)) {
      return fmt::format("the case ended its process: {}", describe_signal(WTERMSIG(status)));
    }
    return fmt::format("the case ended its process with exit status {} before returning",
                       WEXITSTATUS(status));
  }

  // Ends the worker's group: SIGTERM now, SIGKILL after the grace.
  void stop_slot(worker_slot& slot, stop_reason reason) {
    slot.stopping = reason;
    signal_group(slot.pid, SIGTERM);
    slot.kill_at = clock_type::now() + stop_grace;
  }

  void interrupt(int signal) {
    interrupted_ = signal;
    signals_.restore_interrupt_defaults();
    shared_->stop.store(true);
    for (worker_slot& slot : slots_) {
      if (slot.pid > 0) stop_slot(slot, stop_reason::interrupt);
    }
  }

  void check_deadlines() {
    const auto now = clock_type::now();
    for (worker_slot& slot : slots_) {
      if (slot.pid <= 0) continue;
      if (slot.notice_at && *slot.notice_at <= now) {
        slot.notice_at.reset();
        if (slot.running) listener_.case_still_running(*cases_[*slot.running].descriptor);
      }
      if (slot.stopping == stop_reason::none && slot.limit_at && *slot.limit_at <= now) {
        slot.limit_at.reset();
        stop_slot(slot, stop_reason::time_limit);
      }
      if (slot.kill_at && *slot.kill_at <= now) {
        slot.kill_at.reset();
        signal_group(slot.pid, SIGKILL);
      }
    }
  }

  const std::vector<selected_case>& cases_;
  const run_plan& plan_;
  const bool measure_;
  signal_watch& signals_;
  run_listener& listener_;
  std::vector<case_state> states_;
  std::vector<bool> retried_;              // by case: already given to a second worker
  std::vector<std::size_t> requeued_;      // cases the next worker runs first
  shared_memory memory_;
  phase_shared* shared_;
  std::vector<worker_slot> slots_;
  int interrupted_ = 0;
  bool failed_ = false;
  std::size_t frames_read_ = 0;  // in the current round of the loop
};

}  // namespace

int supervise(const run_plan& plan, run_listener& listener) {
  signal_watch signals;
  bool failed = false;
  if (!plan.tests.empty()) {
    const std::size_t workers = std::clamp<std::size_t>(plan.threads, 1, plan.tests.size());
    phase tests(plan.tests, plan, workers, false, signals, listener);
    if (const int signal = tests.run(); signal != 0) return signal;
    failed = tests.failed();
  }
  if (plan.fail_fast && failed) return 0;
  if (!plan.benchmarks.empty()) {
    phase benchmarks(plan.benchmarks, plan, 1, true, signals, listener);
    return benchmarks.run();
  }
  return 0;
}

}  // namespace tally::detail
