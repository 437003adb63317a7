// The supervisor's poll loop. One slot per worker; a slot's live worker is the process, the
// case it runs and that case's deadlines, replaced whole when the worker ends. A worker's
// death is data: whatever case it was running ends with what ended it and its output so
// far; then the group is ended (so nothing the case started lives on) and a fresh worker
// takes the slot. Each round applies every frame already read before it acts on a signal,
// so the case reported interrupted is the one that was running. A stop of the job holds the
// workers with it (job_control.hpp); once continued, every deadline moves by the time the run
// stood still, so no case is charged for it.
#include "execute/supervisor.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "execute/worker.hpp"
#include "execute/worker_process.hpp"
#include "platform/job_control.hpp"
#include "execute/worker_retry.hpp"
#include "platform/process.hpp"
#include "platform/program_image.hpp"
#include "platform/worker_hygiene.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// Workers in a row that may end before their first frame before the phase gives up.
constexpr std::size_t most_silent_ends = 3;

std::string describe_change(const worker_change& change) {
  switch (change.kind) {
    case worker_change::how::exited: return fmt::format("exit status {}", change.code);
    case worker_change::how::signalled: return describe_signal(change.code);
    case worker_change::how::stopped: return "a stop: " + describe_signal(change.code);
  }
  return {};
}

// How long the loop lets frames gather after a round that read some.
constexpr std::chrono::microseconds gather_time{500};

enum class case_state : std::uint8_t { pending, started, finished };
enum class stop_reason : std::uint8_t { none, time_limit, interrupt, channel };

// A worker and what the supervisor follows of it.
struct live_worker {
  explicit live_worker(worker_process&& p) noexcept : process(std::move(p)) {}

  worker_process process;
  std::optional<std::size_t> running;  // the case it runs
  clock_type::time_point started{};
  std::chrono::seconds limit{0};
  std::optional<clock_type::time_point> limit_at;
  stop_reason stopping = stop_reason::none;
  std::optional<clock_type::time_point> kill_at;  // SIGKILL after the grace
  bool heard = false;  // it sent a frame: it got as far as the worker loop
  std::optional<std::string> scratch_dir;  // made by the running case
};

struct worker_slot {
  unsigned number = 2;  // the thread number its case reports show
  std::optional<live_worker> worker;
};

// The phase's state shared with the workers: the counters, and one `claimed` entry per slot.
class shared_state {
 public:
  explicit shared_state(std::size_t slots)
      : size_(sizeof(phase_shared) + slots * sizeof(std::atomic<std::uint64_t>)),
        memory_(size_),
        state_(new (memory_.data()) phase_shared),
        claimed_(reinterpret_cast<std::atomic<std::uint64_t>*>(state_ + 1)) {
    for (std::size_t i = 0; i < slots; ++i) new (&claimed_[i]) std::atomic<std::uint64_t>(0);
  }

  [[nodiscard]] phase_shared& state() const noexcept { return *state_; }
  [[nodiscard]] int descriptor() const noexcept { return memory_.descriptor(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::atomic<std::uint64_t>& claimed(std::size_t slot) const noexcept {
    return claimed_[slot];
  }

 private:
  std::size_t size_;
  shared_memory memory_;
  phase_shared* state_;
  std::atomic<std::uint64_t>* claimed_;
};
static_assert(sizeof(phase_shared) % alignof(std::atomic<std::uint64_t>) == 0);

class phase_run {
 public:
  phase_run(const phase& p, phase_progress& progress, signal_watch& signals, bool capture,
            std::optional<std::chrono::seconds> case_timeout,
            const std::vector<int>& program_descriptors, const std::vector<int>& children_before,
            const worker_start_plan& start, const worker_start_faults* start_faults,
            std::uint64_t& start_attempts, worker_warden* warden)
      : phase_(p),
        progress_(progress),
        listener_(progress.listener()),
        signals_(signals),
        capture_(capture),
        case_timeout_(case_timeout),
        program_descriptors_(program_descriptors),
        children_before_(children_before),
        start_(start),
        start_faults_(start_faults),
        start_attempts_(start_attempts),
        warden_(warden),
        states_(p.cases.size(), case_state::pending),
        retried_(p.cases.size(), false),
        shared_(p.workers),
        slots_(p.workers),
        jobs_(p.workers + 1) {  // and the spare
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].number = static_cast<unsigned>(i + 2);
  }

  // Runs the phase to its end; returns the interrupting signal, or 0.
  int run() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (i == 0 || cases_left()) start(i);
    }
    while (std::any_of(slots_.begin(), slots_.end(), [](auto& s) { return s.worker.has_value(); })) {
      frames_read_ = 0;
      wait_for_events();
      progress_.delivered();
      // Frames arrived: more will follow soon. Letting them gather for a moment costs the
      // report at most that moment and spares a wake-up (and a write of the report) per
      // case; a worker writing into a pipe nobody waits on pays no wake-up either.
      if (frames_read_ > 0) std::this_thread::sleep_for(gather_time);
      // The report could not be written (standard output is gone): start no more cases.
      if (progress_.stop_requested()) shared_.state().stop.store(true);
    }
    return interrupted_;
  }

 private:
  // Starts the worker of slot `i`. A system short of processes, descriptors or memory may
  // have some again in a moment: the start is tried a few times. When it still fails the
  // slot stays empty and other workers take the cases; with none left, the cases that cannot
  // run fail with the reason, and the run ends as any other.
  void start(std::size_t i) {
    std::vector<std::size_t> first = std::move(requeued_);
    requeued_.clear();
    const auto started = start_with_retry([&] { launch(i, first); }, start_faults_,
                                          start_attempts_);
    if (started) return;
    requeued_ = std::move(first);
    if (std::none_of(slots_.begin(), slots_.end(), [](auto& s) { return s.worker.has_value(); }) &&
        cases_left()) {
      fail_remaining(started.error());
    }
  }

  // Starts the worker of slot `i`, its first cases `first`, the way the run starts workers:
  // the spare takes the slot when there is one. Throws supervision_error.
  void launch(std::size_t i, const std::vector<std::size_t>& first) {
    worker_slot& slot = slots_[i];
    // No stop between the start and the moment the new group is followed: it would escape.
    const job_control::deferral defer;
    if (!assign_spare(i, first)) {
      slot.worker.emplace(worker_process::start(
          phase_.cases.size(), capture_, [&](const worker_process::descriptors& given) {
            return start_.method == worker_start_method::reexecute
                       ? reexecute(i, first, given, -1)
                       : fork_worker(i, first, given, -1);
          }));
    }
    follow(i, slot.worker->process.pid());
    start_spare();
  }

  // Forks the worker of slot `i`; as the spare when `assignment` (the read end of the pipe
  // its slot will come through) is given.
  int fork_worker(std::size_t i, const std::vector<std::size_t>& first,
                  const worker_process::descriptors& given, int assignment) {
    worker_setup setup;
    setup.cases = &phase_;
    setup.shared = &shared_.state();
    setup.claimed = &shared_.claimed(i);
    setup.first = first;
    setup.thread_number = slots_[i].number;
    setup.supervisor_pid = supervisor_pid_;
    setup.program_descriptors = &program_descriptors_;
    setup.channel_fd = given.channel;
    setup.supervisor_channel_fd = given.supervisor_channel;
    setup.capture_fd = given.capture;
    setup.assignment_fd = assignment;
    setup.claims = &shared_.claimed(0);
    setup.slot_count = slots_.size();
    setup.warden_watches = warden_ != nullptr;
    return start_worker([&setup] { worker_main(setup); });
  }

  // Starts the program anew as the worker of slot `i`, told by its marker what it cannot
  // plan itself; as the spare when `assignment` (the read end of the pipe its slot will come
  // through) is given.
  int reexecute(std::size_t i, const std::vector<std::size_t>& first,
                const worker_process::descriptors& given, int assignment) {
    if (shared_.descriptor() < 0) {
      throw supervision_error(ENOSYS, std::generic_category(),
                              "memory that a re-executed worker can map");
    }
    worker_ticket ticket;
    ticket.phase = phase_.ordinal;
    ticket.slot = i;
    ticket.thread_number = slots_[i].number;
    ticket.supervisor_pid = supervisor_pid_;
    ticket.channel_fd = given.channel;
    ticket.supervisor_channel_fd = given.supervisor_channel;
    ticket.capture_fd = given.capture;
    ticket.shared_fd = shared_.descriptor();
    ticket.shared_size = shared_.size();
    ticket.assignment_fd = assignment;
    ticket.warden = warden_ != nullptr;
    ticket.shuffle_seed = start_.shuffle_seed;
    ticket.case_seed = start_.case_seed;
    ticket.case_count = phase_.cases.size();
    ticket.case_digest = case_digest_;
    ticket.first = first;
    const std::array handed{given.channel, given.capture, shared_.descriptor(), assignment};
    return spawn_program_again(start_.arguments, marker_assignment(ticket), handed);
  }

  // A new worker costs a start of a process, which a case that ends its worker should not
  // wait for: one is kept started, prepared and waiting for a slot. Re-executed workers have
  // one from the start of the phase; forked ones, which start faster and usually never end
  // early, from the first worker that ended with cases left. Started while cases are left to
  // run; the spare of a phase that ends is ended with it.
  void start_spare() noexcept {
    if (spare_ || !spare_wanted_ || given_up_ || !cases_left()) return;
    try {
      pipe_ends assignment = make_pipe();
      spare_.emplace(worker_process::start(
          phase_.cases.size(), capture_, [&](const worker_process::descriptors& given) {
            return start_.method == worker_start_method::reexecute
                       ? reexecute(0, {}, given, assignment.read.get())
                       : fork_worker(0, {}, given, assignment.read.get());
          }));
      spare_assignment_ = std::move(assignment.write);
      follow(spare_slot(), spare_->pid());
    } catch (const std::exception&) {
      // No spare: the next worker starts when it is needed, or fails then with the reason.
      spare_.reset();
    }
  }

  // The worker `pid` holds slot `slot` (the spare's is spare_slot()): its group follows the
  // job's stops, and the warden ends it if the supervisor dies. Or the slot's worker is gone.
  void follow(std::size_t slot, int pid) noexcept {
    jobs_.follow(slot, pid);
    if (warden_ != nullptr) warden_->watch(slot, pid);
  }
  void forget(std::size_t slot) noexcept {
    jobs_.forget(slot);
    if (warden_ != nullptr) warden_->forget(slot);
  }

  // The spare's place among the groups that a stop of the job stops: after the slots'.
  [[nodiscard]] std::size_t spare_slot() const noexcept { return slots_.size(); }

  // Gives the spare, if there is one, slot `i`; false when there is none to give.
  bool assign_spare(std::size_t i, const std::vector<std::size_t>& first) {
    if (!spare_) return false;
    worker_ticket place;
    place.slot = i;
    place.thread_number = slots_[i].number;
    place.first = first;
    const std::string line = assignment_line(place);
    const bool given = write_all(spare_assignment_.get(), line.data(), line.size());
    spare_assignment_.reset();
    forget(spare_slot());
    if (given) slots_[i].worker.emplace(std::move(*spare_));
    spare_.reset();  // one that could not take the slot (it ended) is ended and reaped
    return given;
  }

  // Fails every case of the phase that no worker took, with `reason` as its failure text.
  void fail_remaining(const std::string& reason) {
    std::vector<std::size_t> left = std::move(requeued_);
    requeued_.clear();
    const std::uint64_t size = phase_.cases.size();
    const std::uint64_t from = std::min(shared_.state().next.exchange(size), size);
    for (std::uint64_t k = from; k < size; ++k) left.push_back(k);
    std::sort(left.begin(), left.end());
    for (const std::size_t index : left) {
      if (states_[index] != case_state::pending) continue;
      if (shared_.state().stop.load() || progress_.stop_requested()) break;  // --fail-fast
      states_[index] = case_state::started;
      progress_.started(index);
      case_record record;
      record.end = {case_end::how::runner_error, 0, no_worker_text(reason)};
      finish(index, phase_.rules.settle(phase_.cases[index], std::move(record)));
    }
  }

  [[nodiscard]] bool cases_left() const {
    return interrupted_ == 0 && !shared_.state().stop.load() && !progress_.stop_requested() &&
           (!requeued_.empty() || shared_.state().next.load() < phase_.cases.size());
  }

  void wait_for_events() {
    std::vector<pollfd> fds{{signals_.fd(), POLLIN, 0}, {jobs_.fd(), POLLIN, 0}};
    const int output = listener_.pending_output();
    if (output >= 0) fds.push_back({output, POLLOUT, 0});
    const std::size_t first_channel = fds.size();
    std::vector<std::size_t> owners;
    std::optional<clock_type::time_point> deadline = progress_.next_notice();
    const auto consider = [&](const std::optional<clock_type::time_point>& at) {
      if (at && (!deadline || *at < *deadline)) deadline = at;
    };
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].worker) continue;
      live_worker& w = *slots_[i].worker;
      if (w.process.channel() >= 0) {
        fds.push_back({w.process.channel(), POLLIN, 0});
        owners.push_back(i);
      }
      if (w.stopping == stop_reason::none) consider(w.limit_at);
      consider(w.kill_at);
    }
    int timeout = -1;
    if (deadline) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock_type::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 3'600'000));
    }
    jobs_.waiting();
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      throw supervision_error(errno, std::generic_category(), "poll");
    }
    // Frames first: whatever a worker wrote before anything else happened is applied first.
    for (std::size_t k = 0; k < owners.size(); ++k) {
      if (fds[first_channel + k].revents != 0) read_frames(owners[k]);
    }
    if (output >= 0 && fds[2].revents != 0) listener_.write_pending();
    int signal = 0;
    if (fds[0].revents != 0) {
      bool child_changed = false;
      signal = signals_.drain(child_changed);
      reap_due_ = reap_due_ || child_changed;
    }
    // From here to the deadlines a stop of the job waits: one that came in between would
    // leave the deadlines unmoved when they are checked against the clock after it.
    const job_control::deferral defer;
    resume(fds[1].revents != 0);
    if (reap_due_) {
      reap_due_ = false;
      reap();
    }
    if (signal != 0 && interrupted_ == 0) interrupt(signal);
    check_deadlines();
  }

  // Reads what the slot's channel holds now and applies the frames it completes. A worker
  // that ends is collected on SIGCHLD, not here.
  void read_frames(std::size_t i) {
    if (!slots_[i].worker) return;
    live_worker& w = *slots_[i].worker;
    w.process.read_channel();
    apply_frames(w);
  }

  void apply_frames(live_worker& w) {
    while (auto frame = w.process.frames().next()) {
      ++frames_read_;
      w.heard = true;
      if (auto* started = std::get_if<started_frame>(&*frame)) {
        // A worker being ended for its case's limit or its channel may already have taken the
        // next case: that one did nothing wrong and runs again in the next worker (see
        // `ended`). After an interruption it has started, and is reported interrupted.
        if (w.stopping == stop_reason::time_limit || w.stopping == stop_reason::channel) continue;
        case_started(w, started->index);
      } else if (auto* finished = std::get_if<finished_frame>(&*frame)) {
        if (w.running != finished->index) {  // the end of a case it never started
          channel_written(w);
          return;
        }
        w.running.reset();
        w.limit_at.reset();
        w.scratch_dir.reset();
        finish(finished->index, std::move(finished->result));
      } else if (auto* scratch = std::get_if<scratch_frame>(&*frame)) {
        if (w.running == scratch->index) w.scratch_dir = std::move(scratch->path);
      }
    }
    if (w.process.frames().corrupt()) channel_written(w);
  }

  // Bytes that are no frame: the case wrote into the channel. Nothing more the worker sends
  // can be trusted; it ends now, and its case with it.
  static void channel_written(live_worker& w) {
    if (w.stopping == stop_reason::channel) return;
    w.stopping = stop_reason::channel;
    w.process.signal_group(SIGKILL);
  }

  void case_started(live_worker& w, std::size_t index) {
    const CaseDescriptor& descriptor = *phase_.cases[index].descriptor;
    states_[index] = case_state::started;
    w.running = index;
    w.started = clock_type::now();
    w.limit = descriptor.timeout.value_or(case_timeout_.value_or(std::chrono::seconds{0}));
    w.limit_at.reset();
    w.scratch_dir.reset();
    if (w.limit.count() > 0) w.limit_at = w.started + w.limit;
    progress_.started(index);
  }

  void finish(std::size_t index, completed_case&& done) {
    states_[index] = case_state::finished;
    done.descriptor = phase_.cases[index].descriptor;
    progress_.finished(index, std::move(done));
    if (progress_.stop_requested()) shared_.state().stop.store(true);
  }

  // The job was continued after a stop: workers that stopped on their own before it are
  // collected (while the supervisor held them, a stop is its own), then every worker goes
  // on, and every deadline moves by the time the run stood still.
  void resume(bool woken) {
    const auto stood_still = jobs_.take_continue(woken);
    if (!stood_still) return;
    reap();
    jobs_.continue_groups();
    const auto by = std::chrono::duration_cast<clock_type::duration>(*stood_still);
    progress_.postpone_notices(by);
    for (worker_slot& slot : slots_) {
      if (!slot.worker) continue;
      if (slot.worker->limit_at) *slot.worker->limit_at += by;
      if (slot.worker->kill_at) *slot.worker->kill_at += by;
    }
  }

  // Collects every worker that ended or stopped, then the orphans of cases that ended.
  void reap() {
    // No stop between a worker's reaping and the moment its group is forgotten: its number
    // could be another process's by then.
    const job_control::deferral defer;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].worker) continue;
      if (const auto change = slots_[i].worker->process.poll_change(!jobs_.holding())) {
        ended(i, *change);
      }
    }
    if (spare_) {
      if (const auto change = spare_->poll_change(!jobs_.holding())) {
        // A spare ends only when it could not serve: the program did not reach the runner.
        forget(spare_slot());
        spare_.reset();
        spare_assignment_.reset();
        note_silent_end(*change);
        fail_remaining_when_idle();
      }
    }
    // One look when nothing else ended; the list of children only when something did.
    siginfo_t ended{};
    if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) return;
    for (const pid_t child : child_processes()) {
      const bool worker = std::any_of(slots_.begin(), slots_.end(), [child](const auto& s) {
        return s.worker && s.worker->process.pid() == child;
      }) || (spare_ && spare_->pid() == child);
      if (worker || std::find(children_before_.begin(), children_before_.end(), child) !=
                        children_before_.end()) {
        continue;
      }
      int status = 0;
      ::waitpid(child, &status, WNOHANG);
    }
  }

  // The worker of slot `i` has ended (or stopped, and was ended).
  void ended(std::size_t i, const worker_change& change) {
    live_worker& w = *slots_[i].worker;
    w.process.read_channel();  // the frames it wrote before it ended
    apply_frames(w);
    // A case it took but had not started when it ended (ended by its previous case, or from
    // outside) did nothing wrong: it runs again in the next worker, once.
    if (const std::uint64_t claimed = shared_.claimed(i).load();
        claimed > 0 && states_[claimed - 1] == case_state::pending && w.running != claimed - 1) {
      if (!retried_[claimed - 1]) {
        retried_[claimed - 1] = true;
        requeued_.push_back(claimed - 1);
      } else if (!w.running) {
        case_started(w, claimed - 1);  // twice: it is reported as what ended its worker
      }
    }
    if (w.running) {
      case_record record;
      record.end = what_ended(w, change);
      if (w.process.capture() >= 0) {
        record.output = read_bounded_output(w.process.capture(), file_size(w.process.capture()),
                                            phase_.rules.output_bound());
      }
      record.elapsed = clock_type::now() - w.started;
      record.leftovers.scratch_dir = std::move(w.scratch_dir);  // kept: the case failed
      const std::size_t index = *w.running;
      w.running.reset();
      finish(index, phase_.rules.settle(phase_.cases[index], std::move(record)));
    }
    // A worker that ended before its first frame never reached the worker loop (a
    // re-executed program whose `main` did not call the runner, or that selected other
    // cases).
    const bool heard = w.heard;
    forget(i);
    slots_[i].worker.reset();
    if (heard) {
      silent_ends_ = 0;
    } else {
      note_silent_end(change);
    }
    replace(i);
  }

  // A worker ended before its first frame. Starting the next one the same way would loop
  // for ever when none can reach the worker loop: after a few in a row, the run stops.
  void note_silent_end(const worker_change& change) {
    if (++silent_ends_ < most_silent_ends || given_up_) return;
    given_up_ = fmt::format(
        "{} workers in a row ended before taking a case (the last with {}): {}", silent_ends_,
        describe_change(change),
        start_.method == worker_start_method::reexecute
            ? "a worker started by re-executing the program must reach tally::run_cases and "
              "find the same cases"
            : "a forked worker must reach the worker loop");
  }

  // After slot `i`'s worker ended: its next worker; or, once the run gave up starting
  // workers, the remaining cases fail with the reason when no worker is left to take them.
  void replace(std::size_t i) {
    if (!given_up_) {
      spare_wanted_ = true;
      if (cases_left()) start(i);
      return;
    }
    fail_remaining_when_idle();
  }

  void fail_remaining_when_idle() {
    if (given_up_ &&
        std::none_of(slots_.begin(), slots_.end(), [](auto& s) { return s.worker.has_value(); })) {
      fail_remaining(*given_up_);
    }
  }

  case_end what_ended(const live_worker& w, const worker_change& change) const {
    using how = case_end::how;
    switch (w.stopping) {
      case stop_reason::time_limit: return {how::time_limit, static_cast<int>(w.limit.count()), {}};
      case stop_reason::interrupt: return {how::interrupted, interrupted_, {}};
      case stop_reason::channel: return {how::channel_written, 0, {}};
      case stop_reason::none: break;
    }
    switch (change.kind) {
      case worker_change::how::stopped: return {how::stopped, change.code, {}};
      case worker_change::how::signalled: return {how::signal, change.code, {}};
      case worker_change::how::exited: break;
    }
    return {how::exit_status, change.code, {}};
  }

  // Ends the worker's group: SIGTERM now, SIGKILL after the grace.
  static void stop_worker(live_worker& w, stop_reason reason) {
    w.stopping = reason;
    w.process.signal_group(SIGTERM);
    w.kill_at = clock_type::now() + stop_grace;
  }

  void interrupt(int signal) {
    // Frames written before the signal arrived still count: a case that finished keeps its
    // verdict, and the one reported interrupted is the one that was running.
    interrupted_ = signal;
    signals_.restore_interrupt_defaults();
    forget(spare_slot());
    spare_assignment_.reset();
    spare_.reset();
    shared_.state().stop.store(true);
    for (std::size_t i = 0; i < slots_.size(); ++i) read_frames(i);
    if (reap_due_) {
      reap_due_ = false;
      reap();
    }
    for (worker_slot& slot : slots_) {
      if (slot.worker && slot.worker->stopping == stop_reason::none) {
        stop_worker(*slot.worker, stop_reason::interrupt);
      }
    }
  }

  void check_deadlines() {
    const auto now = clock_type::now();
    progress_.announce_due(now);
    for (worker_slot& slot : slots_) {
      if (!slot.worker) continue;
      live_worker& w = *slot.worker;
      if (w.stopping == stop_reason::none && w.running && w.limit_at && *w.limit_at <= now) {
        w.limit_at.reset();
        stop_worker(w, stop_reason::time_limit);
      }
      if (w.kill_at && *w.kill_at <= now) {
        w.kill_at.reset();
        w.process.signal_group(SIGKILL);
      }
    }
  }

  const phase& phase_;
  phase_progress& progress_;
  run_listener& listener_;
  signal_watch& signals_;
  const bool capture_;
  const std::optional<std::chrono::seconds> case_timeout_;
  const std::vector<int>& program_descriptors_;
  const std::vector<int>& children_before_;
  const worker_start_plan& start_;
  const std::uint64_t case_digest_ = start_.method == worker_start_method::reexecute
                                         ? digest_of(phase_.cases)
                                         : 0;
  const worker_start_faults* start_faults_;
  std::uint64_t& start_attempts_;
  worker_warden* warden_;  // nothing: the workers check their parent-death signal themselves
  const int supervisor_pid_ = static_cast<int>(::getpid());
  std::size_t silent_ends_ = 0;  // workers in a row that ended before their first frame
  std::optional<std::string> given_up_;  // why no more workers are started
  std::vector<case_state> states_;
  std::vector<bool> retried_;          // by case: already given to a second worker
  std::vector<std::size_t> requeued_;  // cases the next worker runs first
  shared_state shared_;
  std::optional<worker_process> spare_;  // a worker waiting for a slot
  // Keep one: re-executed workers always, forked ones once one ended with cases left.
  bool spare_wanted_ = start_.method == worker_start_method::reexecute;
  unique_fd spare_assignment_;           // the spare's slot goes through this pipe
  std::vector<worker_slot> slots_;  // its workers end before the rest goes
  // Declared after the slots, so its handlers are gone before any worker is ended.
  job_control jobs_;
  int interrupted_ = 0;
  bool reap_due_ = false;        // a child ended or stopped: collect it
  std::size_t frames_read_ = 0;  // in the current round of the loop
};

}  // namespace

supervised_strategy::supervised_strategy(bool capture,
                                         std::optional<std::chrono::seconds> case_timeout,
                                         std::vector<int> program_descriptors,
                                         signal_watch& signals, worker_start_plan start)
    : capture_(capture),
      case_timeout_(case_timeout),
      program_descriptors_(std::move(program_descriptors)),
      signals_(signals),
      start_(std::move(start)) {
  for (const pid_t child : child_processes()) children_before_.push_back(child);
  set_child_subreaper(true);
}

supervised_strategy::~supervised_strategy() {
  // The run ended well: the warden leaves the workers alone, and is reaped first (it is one
  // of this process's children).
  warden_.reset();
  // Whatever cases left running, their workers gone, ends with the run.
  const auto deadline = clock_type::now() + std::chrono::seconds(2);
  for (;;) {
    std::vector<pid_t> left;
    for (const pid_t child : child_processes()) {
      if (std::find(children_before_.begin(), children_before_.end(), child) ==
          children_before_.end()) {
        left.push_back(child);
      }
    }
    if (left.empty() || clock_type::now() > deadline) break;
    for (const pid_t child : left) {
      if (::getpgid(child) == child) ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
    }
    for (const pid_t child : left) {
      int status = 0;
      ::waitpid(child, &status, 0);
    }
  }
  set_child_subreaper(false);
}

int supervised_strategy::run_phase(const phase& p, phase_progress& progress) {
  // One warden for the run, with a slot for every worker of the phase and its spare.
  if (!warden_ || warden_->slots() < p.workers + 1) {
    warden_.reset();
    warden_ = worker_warden::start(p.workers + 1);
  }
  phase_run run(p, progress, signals_, capture_, case_timeout_, program_descriptors_,
                children_before_, start_, start_faults_ ? &*start_faults_ : nullptr,
                start_attempts_, warden_.get());
  return run.run();
}

bool supervised_engine_available() noexcept { return true; }

std::unique_ptr<case_strategy> make_supervised_strategy(
    bool capture, std::optional<std::chrono::seconds> case_timeout,
    std::vector<int> program_descriptors, signal_watch& signals, worker_start_plan start,
    const std::optional<worker_start_faults>& faults) {
  auto strategy = std::make_unique<supervised_strategy>(
      capture, case_timeout, std::move(program_descriptors), signals, std::move(start));
  if (faults) strategy->fail_worker_starts(*faults);
  return strategy;
}

}  // namespace tally::detail
