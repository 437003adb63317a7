// The worker pool and the per-case frame. A worker takes the next case, runs its entry with
// the case's capture installed, catches whatever ends it (a failed check, any other
// exception), writes the failed-check report into the case's output and posts the verdict.
// The calling thread drains the posted events in batches and hands them to the listener.
#include "execute.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "backtrace.hpp"
#include "capture.hpp"
#include "platform.hpp"
#include "tally/check.hpp"
#include "tally/print.hpp"

namespace tally::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// Set by the first failed-check report of the process, so the backtrace hint appears once.
std::atomic<bool> backtrace_hint_given{false};

void write_failure_report(const case_context& context, std::string_view location,
                          std::string_view message, std::string_view backtrace) {
  std::string report = fmt::format("\nthread '{}' ({}) panicked at {}:\n{}\n", context.name,
                                   context.thread_number, location, message);
  if (!backtrace.empty()) {
    report += "stack backtrace:\n";
    report += backtrace;
  } else if (!backtrace_enabled() && !backtrace_hint_given.exchange(true)) {
    report += "note: run with `TALLY_BACKTRACE=1` environment variable to display a backtrace\n";
  }
  write_stderr(report);
}

std::string span_location(const CaseDescriptor& descriptor) {
  return fmt::format("{}:{}:{}", descriptor.span.file, descriptor.span.start_line,
                     descriptor.span.start_col);
}

// How a case's entry ended, before the expectations of its descriptor are applied.
struct raw_outcome {
  enum class how : std::uint8_t { returned, returned_failure, raised } kind = how::returned;
  std::string text;  // the failure text, for returned_failure and raised
};

raw_outcome call_entry(const CaseDescriptor& descriptor, const case_context& context,
                       bencher* bench) {
  try {
    const case_result result =
        descriptor.is_bench() ? descriptor.bench_entry(*bench) : descriptor.entry();
    if (result.ok()) return {};
    return {raw_outcome::how::returned_failure, result.failure_text()};
  } catch (const case_failure& failure) {
    const auto& where = failure.where();
    write_failure_report(context,
                         fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column()),
                         failure.message(), failure.backtrace());
    return {raw_outcome::how::raised, failure.message()};
  } catch (const std::exception& error) {
    std::string message = fmt::format("uncaught exception: {}", error.what());
    write_failure_report(context, span_location(descriptor), message, {});
    return {raw_outcome::how::raised, std::move(message)};
  } catch (...) {
    std::string message = "uncaught exception of a type not derived from std::exception";
    write_failure_report(context, span_location(descriptor), message, {});
    return {raw_outcome::how::raised, std::move(message)};
  }
}

// Applies the descriptor's expected failure to how the entry ended.
void judge(const CaseDescriptor& descriptor, raw_outcome&& outcome, completed_case& done) {
  const expected_failure& expected = descriptor.should_fail;
  const bool failed = outcome.kind != raw_outcome::how::returned;
  switch (expected.kind) {
    case expected_failure_kind::none:
      if (outcome.kind == raw_outcome::how::raised) {
        done.result = verdict::failed;
        done.message = std::move(outcome.text);
      } else if (outcome.kind == raw_outcome::how::returned_failure) {
        done.result = verdict::failed_message;
        done.message = std::move(outcome.text);
      }
      return;
    case expected_failure_kind::any:
      if (!failed) {
        done.result = verdict::failed_message;
        done.message = "test did not fail as expected";
      }
      return;
    case expected_failure_kind::containing:
      if (!failed) {
        done.result = verdict::failed_message;
        done.message = "test did not fail as expected";
      } else if (outcome.text.find(expected.text) == std::string::npos) {
        done.result = verdict::failed_message;
        done.message = fmt::format(
            "the failure text did not contain the expected text\n failure text: {}\n"
            "expected text: {}",
            debug_quoted(outcome.text), debug_quoted(expected.text));
      }
      return;
  }
}

completed_case run_case(const selected_case& selected, const run_plan& plan,
                        bool measure_benchmark) {
  const CaseDescriptor& descriptor = *selected.descriptor;
  completed_case done;
  done.descriptor = &descriptor;
  if (selected.ignored || (plan.ignore_tests && !descriptor.is_bench())) {
    done.result = verdict::ignored;
    return done;
  }
  case_context context{descriptor.name, thread_number(), plan.capture ? &done.output : nullptr};
  name_current_thread(descriptor.name);
  bencher bench(measure_benchmark ? bencher::mode::measure : bencher::mode::once);
  const auto start = clock_type::now();
  raw_outcome outcome;
  {
    case_scope scope(context);
    outcome = call_entry(descriptor, context, &bench);
  }
  done.elapsed = plan.fixed_elapsed ? std::chrono::nanoseconds(*plan.fixed_elapsed)
                                    : clock_type::now() - start;
  judge(descriptor, std::move(outcome), done);
  if (done.result == verdict::ok && measure_benchmark) {
    done.result = verdict::measured;
    done.bench = bench.summary();
  }
  if (done.result == verdict::ok && plan.time && plan.time->ensure &&
      done.elapsed >= plan.time->of(descriptor.kind).critical) {
    done.result = verdict::timed_out;
  }
  // "note: TEXT" follows the output of a case that failed with a text of its own.
  if (done.result == verdict::failed_message) done.output += fmt::format("note: {}", done.message);
  return done;
}

bool counts_as_failure(verdict v) {
  return v == verdict::failed || v == verdict::failed_message || v == verdict::timed_out;
}

// One phase of the run: the given cases on `threads` workers.
class phase {
 public:
  phase(const std::vector<selected_case>& cases, const run_plan& plan, std::size_t threads,
        bool measure)
      : cases_(cases), plan_(plan), measure_(measure) {
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(cases.size(), 1));
    workers_.reserve(threads);
    try {
      for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stop_.store(true);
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
      stop_.store(true);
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

  void work() noexcept {
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) break;
      const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= cases_.size()) break;
      post({event::kind::started, index, clock_type::now(), {}});
      auto done = std::make_unique<completed_case>();
      try {
        *done = run_case(cases_[index], plan_, measure_);
      } catch (...) {
        // Only the runner's own bookkeeping can land here (allocation failure); the case
        // itself is shielded by run_case.
        done->descriptor = cases_[index].descriptor;
        done->result = verdict::failed_message;
        done->message = "the runner could not record this test's outcome";
      }
      if (plan_.fail_fast && counts_as_failure(done->result)) stop_.store(true);
      post({event::kind::finished, index, {}, std::move(done)});
    }
    post({event::kind::worker_done, 0, {}, {}});
  }

  void deliver_events(run_listener& listener) {
    std::size_t workers_done = 0;
    std::map<std::size_t, clock_type::time_point> running;  // index -> notice deadline
    std::vector<event> batch;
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
            break;
          case event::kind::worker_done:
            ++workers_done;
            break;
        }
      }
      batch.clear();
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
