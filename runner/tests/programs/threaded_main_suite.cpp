// A program whose own `main` starts threads before it runs its cases, as programs with an
// event loop or a logger do: a logger that allocates and takes its lock all the time, and an
// event loop that the cases post work to and wait on. Forking such a process may copy a lock
// another thread held, and never copies the threads; its workers must be started by
// re-executing the program. Environment:
//  - THREADED_MAIN_MISMATCH=1: the program makes one row more when it runs as a worker;
//  - THREADED_MAIN_EXIT_AS_WORKER=1: its `main` returns before the runner when it runs as a
//    worker, as a program that parses its own command line first might.
//  - THREADED_MAIN_LOG=PATH: each start of `main` appends its process id to PATH;
//  - THREADED_MAIN_CASE_LOG=PATH: each case appends the process id it runs in to PATH;
//  - THREADED_MAIN_CRASH=1: the case `aborts_when_asked` ends its process.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tally/tally.hpp>

namespace {

bool flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string(value) == "1";
}

// Posted work runs on the loop's thread, in order.
class event_loop {
 public:
  event_loop() : thread_([this] { run(); }) {}
  ~event_loop() {
    post([this] { stopping_ = true; });
    thread_.join();
  }
  event_loop(const event_loop&) = delete;
  event_loop& operator=(const event_loop&) = delete;

  void post(std::function<void()> work) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    while (!stopping_) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Allocates and frees under its own lock without pause, so that a fork at any moment is
// likely to copy the allocator's or the logger's lock held.
class busy_logger {
 public:
  busy_logger() : thread_([this] { run(); }) {}
  ~busy_logger() {
    stop_ = true;
    thread_.join();
  }
  busy_logger(const busy_logger&) = delete;
  busy_logger& operator=(const busy_logger&) = delete;

  void log(const std::string& line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (lines_.size() > 64) lines_.erase(lines_.begin());
  }

 private:
  void run() {
    while (!stop_) {
      const std::lock_guard lock(mutex_);
      auto block = std::make_unique<std::vector<char>>(4096, 'x');
      lines_.emplace_back(block->begin(), block->begin() + 16);
      if (lines_.size() > 64) lines_.erase(lines_.begin());
    }
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

event_loop* the_loop = nullptr;
busy_logger* the_logger = nullptr;

struct row {
  std::string label;
};

std::vector<row> numbered_rows() {
  std::vector<row> rows{{"one"}, {"two"}};
  if (flag("THREADED_MAIN_MISMATCH") && std::getenv("TALLY_WORKER") != nullptr) {
    rows.push_back({"three"});
  }
  return rows;
}

// Says which process ran the case, when THREADED_MAIN_CASE_LOG asks.
void log_case() {
  if (const char* log = std::getenv("THREADED_MAIN_CASE_LOG")) {
    std::ofstream(log, std::ios::app) << ::getpid() << '\n';
  }
}

}  // namespace

// Needs the event loop that `main` started: its work must run, on another thread.
TALLY_CASE(posts_to_the_event_loop) {
  log_case();
  std::promise<std::thread::id> ran;
  auto on_loop = ran.get_future();
  the_loop->post([&ran] { ran.set_value(std::this_thread::get_id()); });
  TALLY_ASSERT_MSG(on_loop.wait_for(std::chrono::seconds(2)) == std::future_status::ready,
                   "the event loop did not run the posted work within 2 s");
  TALLY_ASSERT(on_loop.get() != std::this_thread::get_id());
}

// Takes the logger's lock and allocates while the logger does the same.
TALLY_CASE(logs_and_allocates) {
  log_case();
  for (int i = 0; i < 1000; ++i) the_logger->log(std::string(100, static_cast<char>('a' + i % 26)));
}

// Ends its process, when THREADED_MAIN_CRASH=1.
TALLY_CASE(aborts_when_asked) {
  log_case();
  if (flag("THREADED_MAIN_CRASH")) std::abort();
}

// The marker that made this process a worker is gone before any case runs.
TALLY_CASE(sees_no_worker_marker) {
  log_case();
  TALLY_ASSERT(std::getenv("TALLY_WORKER") == nullptr);
}

TALLY_CASES(numbered, numbered_rows()) {
  log_case();
  TALLY_ASSERT(!row.label.empty());
}

int main(int argc, char** argv) {
  if (const char* log = std::getenv("THREADED_MAIN_LOG")) {
    std::ofstream(log, std::ios::app) << ::getpid() << '\n';
  }
  if (flag("THREADED_MAIN_EXIT_AS_WORKER") && std::getenv("TALLY_WORKER") != nullptr) return 0;
  event_loop loop;
  busy_logger logger;
  the_loop = &loop;
  the_logger = &logger;
  return tally::run_cases(argc, argv);
}
