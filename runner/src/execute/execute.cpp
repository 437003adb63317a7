// The in-process pool (--force-run-in-process): worker threads take the next case, run it in
// the case frame (case_frame.hpp) with its output captured per thread, and post the verdict.
// The calling thread drains the posted events in batches and hands them to the listener.
#include "execute/execute.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "case/bounded_output.hpp"
#include "case/capture.hpp"
#include "case/case_frame.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// Set by the first failed-check report of the process, so the backtrace hint appears once.
std::atomic<bool> backtrace_hint_given{false};

// One phase of the run: the given cases on `threads` workers.
class phase {
 public:
  phase(const std::vector<selected_case>& cases, const run_plan& plan, std::size_t threads,
        bool measure)
      : cases_(cases), plan_(plan), measure_(measure) {
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(cases.size(), 1));
    max_pending_ = threads;
    workers_.reserve(threads);
    try {
      for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stop_workers();
      join();
      throw;
    }
  }

  ~phase() { join(); }
  phase(const phase&) = delete;
  phase& operator=(const phase&) = delete;

  // Delivers every event to `listener` until all workers have ended. If the listener throws,
  // stops the workers from taking new cases, waits for them and rethrows.
  void deliver(run_listener& listener) {
    try {
      deliver_events(listener);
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
    clock_type::time_point at{};
    std::unique_ptr<completed_case> result{};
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

  // Holds a worker while max_pending_ results wait for the reader: workers that outran a slow
  // report would otherwise queue every case's output in memory.
  void wait_for_room() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return pending_results_ < max_pending_ || stop_.load(); });
    ++pending_results_;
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
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) break;
      const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= cases_.size()) break;
      post({event::kind::started, index, clock_type::now(), {}});
      auto done = std::make_unique<completed_case>();
      try {
        const frame_settings settings = frame_settings_of(plan_, &backtrace_hint_given);
        bounded_output output(plan_.output_bound);
        *done = run_case(cases_[index], settings, measure_, plan_.capture ? &output : nullptr,
                         thread_number());
        done->output = output.take();
        append_note(*done);
      } catch (...) {
        // Only the runner's own bookkeeping can land here (allocation failure); the case
        // itself is shielded by run_case.
        done->descriptor = cases_[index].descriptor;
        done->result = verdict::failed_message;
        done->message = "the runner could not record this test's outcome";
      }
      if (plan_.fail_fast && counts_as_failure(done->result)) stop_.store(true);
      wait_for_room();
      post({event::kind::finished, index, {}, std::move(done)});
    }
    post({event::kind::worker_done, 0, {}, {}});
  }

  void deliver_events(run_listener& listener) {
    std::size_t workers_done = 0;
    std::map<std::size_t, clock_type::time_point> running;  // index -> notice deadline
    std::vector<event> batch;
    std::size_t delivered = 0;  // results of this batch handed to the listener
    while (workers_done < workers_.size()) {
      {
        std::unique_lock lock(mutex_);
        while (queue_.empty()) {
          reader_waiting_ = true;
          if (running.empty()) {
            ready_.wait(lock);
          } else {
            const auto deadline =
                std::min_element(running.begin(), running.end(), [](auto& a, auto& b) {
                  return a.second < b.second;
                })->second;
            if (ready_.wait_until(lock, deadline) == std::cv_status::timeout &&
                queue_.empty()) {
              reader_waiting_ = false;
              break;
            }
          }
          reader_waiting_ = false;
        }
        batch.swap(queue_);
      }
      for (event& e : batch) {
        switch (e.type) {
          case event::kind::started:
            running.emplace(e.index, e.at + plan_.notice_after);
            listener.case_started(*cases_[e.index].descriptor);
            break;
          case event::kind::finished:
            running.erase(e.index);
            listener.case_finished(std::move(*e.result));
            ++delivered;
            break;
          case event::kind::worker_done:
            ++workers_done;
            break;
        }
      }
      batch.clear();
      if (delivered != 0) {
        {
          std::lock_guard lock(mutex_);
          pending_results_ -= std::exchange(delivered, 0);
        }
        drained_.notify_all();
      }
      // Announce once each case past its notice deadline; it is then no longer watched.
      const auto now = clock_type::now();
      for (auto it = running.begin(); it != running.end();) {
        if (it->second <= now) {
          listener.case_still_running(*cases_[it->first].descriptor);
          it = running.erase(it);
        } else {
          ++it;
        }
      }
      listener.events_delivered();
    }
  }

  void join() noexcept {
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  const std::vector<selected_case>& cases_;
  const run_plan& plan_;
  const bool measure_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<event> queue_;
  bool reader_waiting_ = false;
  std::condition_variable drained_;  // results were delivered: room for more
  std::size_t pending_results_ = 0;  // posted and not yet delivered
  std::size_t max_pending_ = 1;
  std::vector<std::thread> workers_;
};

}  // namespace

void execute(const run_plan& plan, run_listener& listener) {
  struct failure_watch final : run_listener {
    run_listener& inner;
    bool failed = false;
    explicit failure_watch(run_listener& l) : inner(l) {}
    void case_started(const CaseDescriptor& d) override { inner.case_started(d); }
    void case_still_running(const CaseDescriptor& d) override { inner.case_still_running(d); }
    void case_finished(completed_case&& c) override {
      failed = failed || counts_as_failure(c.result);
      inner.case_finished(std::move(c));
    }
    void events_delivered() override { inner.events_delivered(); }
  } watch(listener);

  if (!plan.tests.empty()) {
    phase tests(plan.tests, plan, plan.threads, false);
    tests.deliver(watch);
  }
  if (plan.fail_fast && watch.failed) return;
  if (!plan.benchmarks.empty()) {
    phase benchmarks(plan.benchmarks, plan, 1, true);
    benchmarks.deliver(watch);
  }
}

}  // namespace tally::detail
