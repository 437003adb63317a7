// The in-process pool: worker threads take the next case, run it in the case frame with its
// output captured per thread, settle it, and post the events. The calling thread drains the
// posted events in batches and hands them to the engine.
#include "execute/in_process.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "case/abandon.hpp"
#include "case/bounded_output.hpp"
#include "case/capture.hpp"
#include "case/case_frame.hpp"
#include "case/thread_exit.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// Set by the first failed-check report of the process, so the backtrace hint appears once.
std::atomic<bool> backtrace_hint_given{false};

// The exit status of a run with a failed case, as the run entry gives it.
constexpr int failed_run_status = 101;

// A check failed in code built without exceptions on a thread of the run (a case built with
// them called a helper built without). Nothing can unwind the case, and what it holds stays
// held in the process every other case shares, so no later verdict could be trusted: the run
// ends here, with the case's output so far and its failed-check report on standard error (the
// report being written on standard output ends with the process).
[[noreturn]] void end_run_on_abandoned_case(const recorded_failure& failure) {
  if (case_context* context = current_case(); context != nullptr && context->sink != nullptr) {
    const std::string output = context->sink->take();
    context->sink = nullptr;  // the report below goes to standard error, not the capture
    std::fwrite(output.data(), 1, output.size(), stderr);
  }
  write_failure_report(failure, &backtrace_hint_given);
  std::fputs(
      "error: a check failed in code built without exceptions, which only a worker process can "
      "end cleanly; the run stops here (run without --force-run-in-process)\n",
      stderr);
  std::fflush(stderr);
  ::_exit(failed_run_status);
}

// The same for a skip in code built without exceptions: the case cannot be left, so neither
// can the run.
[[noreturn]] void end_run_on_abandoned_skip(std::string reason) {
  if (case_context* context = current_case(); context != nullptr && context->sink != nullptr) {
    const std::string output = context->sink->take();
    context->sink = nullptr;
    std::fwrite(output.data(), 1, output.size(), stderr);
  }
  std::fputs(fmt::format("error: a case skipped itself ({}) in code built without exceptions, "
                         "which only a worker process can end cleanly; the run stops here (run "
                         "without --force-run-in-process)\n",
                         reason)
                 .c_str(),
             stderr);
  std::fflush(stderr);
  ::_exit(failed_run_status);
}

// One phase on its pool of threads.
class pool {
 public:
  pool(const phase& p, bool capture) : phase_(p), capture_(capture) {
    output_budget_ = p.rules.output_bound();
    workers_.reserve(p.workers);
    try {
      for (std::size_t i = 0; i < p.workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stop_workers();
      join();
      throw;
    }
  }

  ~pool() { join(); }
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // Delivers every event to `progress` until all workers have ended. If the listener throws,
  // stops the workers from taking new cases, waits for them and rethrows.
  void deliver(phase_progress& progress) {
    try {
      deliver_events(progress);
    } catch (...) {
      stop_workers();
      join();
      throw;
    }
  }

 private:
  // Small on purpose: when cases are quick the queue may hold many events at once, and only
  // finished ones carry a result.
  struct event {
    enum class kind : std::uint8_t { started, finished, worker_done } type;
    std::size_t index = 0;
    std::unique_ptr<completed_case> result{};
    std::size_t bytes = 0;  // of the result's output, counted against the budget
  };

  void post(event&& e) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(e));
      wake = reader_waiting_;
    }
    // The reader only sleeps when the queue was empty; waking it for every event would cost
    // a system call per event for nothing.
    if (wake) ready_.notify_one();
  }

  // Holds a worker while the outputs of results waiting for the reader would pass the budget:
  // workers that outran a slow report would otherwise queue every case's output in memory.
  // One result always goes, whatever its size; quick cases with little output never wait.
  void wait_for_room(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] {
      return pending_bytes_ == 0 || pending_bytes_ + bytes <= output_budget_ || stop_.load();
    });
    pending_bytes_ += bytes;
  }

  // Stops the workers from taking new cases and releases those waiting for room.
  void stop_workers() noexcept {
    {
      std::lock_guard lock(mutex_);
      stop_.store(true);
    }
    drained_.notify_all();
  }

  void work() noexcept {
    const frame_settings settings{&backtrace_hint_given, nullptr, true};
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) break;
      const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= phase_.cases.size()) break;
      post({event::kind::started, index, {}});
      const selected_case& selected = phase_.cases[index];
      auto done = std::make_unique<completed_case>();
      try {
        case_record record;
        if (!phase_.rules.skips(selected)) {
          bounded_output output(phase_.rules.output_bound());
          record = thread_exit_guard(
              [&] {
                return run_case(*selected.descriptor, settings, phase_.rules.measures(),
                                capture_ ? &output : nullptr, thread_number());
              },
              [&] { thread_ended(index); });
          record.output = output.take();
        }
        *done = phase_.rules.settle(selected, std::move(record));
      } catch (...) {
        rethrow_thread_exit();
        // Only the runner's own bookkeeping can land here (allocation failure); the case
        // itself is shielded by run_case.
        done->descriptor = selected.descriptor;
        done->result = verdict::failed;
        done->end = {case_end::how::runner_error, 0,
                     "the runner could not record this test's outcome"};
      }
      if (phase_.rules.stops_run(*done)) stop_.store(true);
      const std::size_t bytes = done->output.size();
      wait_for_room(bytes);
      post({event::kind::finished, index, std::move(done), bytes});
    }
    post({event::kind::worker_done, 0, {}});
  }

  // The case on this thread ended the thread (pthread_exit): report it, and this worker.
  void thread_ended(std::size_t index) noexcept {
    try {
      case_record record;
      record.end = {case_end::how::thread_exited, 0, {}};
      auto done = std::make_unique<completed_case>(
          phase_.rules.settle(phase_.cases[index], std::move(record)));
      const std::size_t bytes = done->output.size();
      wait_for_room(bytes);
      post({event::kind::finished, index, std::move(done), bytes});
    } catch (...) {
    }
    post({event::kind::worker_done, 0, {}});
  }

  void deliver_events(phase_progress& progress) {
    std::size_t workers_done = 0;
    std::size_t delivered = 0;  // output bytes of this batch's results handed on
    std::vector<event> batch;
    while (workers_done < workers_.size()) {
      {
        std::unique_lock lock(mutex_);
        while (queue_.empty()) {
          reader_waiting_ = true;
          const auto deadline = progress.next_notice();
          if (!deadline) {
            ready_.wait(lock);
          } else if (ready_.wait_until(lock, *deadline) == std::cv_status::timeout &&
                     queue_.empty()) {
            reader_waiting_ = false;
            break;
          }
          reader_waiting_ = false;
        }
        batch.swap(queue_);
      }
      for (event& e : batch) {
        switch (e.type) {
          case event::kind::started: progress.started(e.index); break;
          case event::kind::finished:
            progress.finished(e.index, std::move(*e.result));
            delivered += e.bytes;
            break;
          case event::kind::worker_done: ++workers_done; break;
        }
      }
      batch.clear();
      if (delivered != 0) {
        {
          std::lock_guard lock(mutex_);
          pending_bytes_ -= std::exchange(delivered, 0);
        }
        drained_.notify_all();
      }
      progress.announce_due(clock_type::now());
      progress.delivered();
      if (progress.stop_requested()) stop_workers();  // the report could not be written
    }
  }

  void join() noexcept {
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  const phase& phase_;
  const bool capture_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<event> queue_;
  bool reader_waiting_ = false;
  std::condition_variable drained_;  // results were delivered: room for more
  std::size_t pending_bytes_ = 0;  // output of results posted and not yet delivered
  std::size_t output_budget_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace

std::optional<std::string> in_process_refusal(const run_plan& plan) {
  std::size_t count = 0;
  std::string_view first;
  const auto count_in = [&](const std::vector<selected_case>& cases, const case_rules& rules) {
    for (const selected_case& c : cases) {
      if (rules.skips(c) || c.descriptor->built_with_exceptions) continue;
      if (count++ == 0) first = c.descriptor->name;
    }
  };
  count_in(plan.tests, case_rules(plan, false));
  count_in(plan.benchmarks, case_rules(plan, true));
  if (count == 0) return std::nullopt;
  if (count == 1) {
    return fmt::format(
        "--force-run-in-process cannot run tests built without exceptions, and the selected "
        "test `{}` is one; run it without --force-run-in-process",
        first);
  }
  return fmt::format(
      "--force-run-in-process cannot run tests built without exceptions, and {} selected tests "
      "are (the first: `{}`); run them without --force-run-in-process",
      count, first);
}

int in_process_strategy::run_phase(const phase& p, phase_progress& progress) {
  // The C++ streams write to the running case of the calling thread while the pool runs.
  stream_redirect redirect;
  const abandon_handler_scope abandoning(end_run_on_abandoned_case, end_run_on_abandoned_skip);
  pool cases(p, capture_);
  cases.deliver(progress);
  return 0;
}

}  // namespace tally::detail
