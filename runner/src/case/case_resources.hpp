// What a case takes from the runner while it runs and the runner settles after it: the
// case's scratch directory and whether it used the run's seed. The end-of-case rules
// (execute/case_rules.hpp) remove the directory of a case that did not fail, and name the
// directory and the seed in the output of one that did.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace tally::detail {

// What a case left for the runner to settle.
struct case_leftovers {
  std::optional<std::string> scratch_dir;  // created by tally::scratch_dir()
  std::optional<std::uint64_t> seed;       // the seed, when the case called tally::seed()
};

// The resources of one running case. Thread-safe: the case and threads it started may ask
// at once.
class case_resources {
 public:
  // Starts the resources of the case `name` afresh (a worker's one object serves each of its
  // cases in turn). `name` must outlive the case.
  void begin(std::string_view name);

  // The case's scratch directory, created on the first call (under TMPDIR, else /tmp, named
  // after the case), the same path on later calls. The error says what could not be made.
  expected<std::string, std::string> scratch_dir();

  // Records that the case used the run's seed `seed`.
  void note_seed(std::uint64_t seed);

  // What the case left, for the end-of-case rules; the object is empty afterwards.
  case_leftovers take();

 private:
  std::mutex mutex_;
  std::string_view name_;
  case_leftovers leftovers_;
};

// Called with the path of each scratch directory a case makes, on the thread that asked for
// it, with no lock of the resources held. A worker tells the supervisor, so the directory of
// a case that ends its worker is still named. Set once; null: nobody is told.
using scratch_dir_listener = void (*)(const std::string& path);
void set_scratch_dir_listener(scratch_dir_listener listener) noexcept;

// The resources of the calling thread's case, else the worker process's running case; null
// outside any case (in-process, a thread a case started runs none of its own).
case_resources* current_resources() noexcept;

// A worker process runs one case at a time: threads its case started use this object, which
// must outlive every thread of the process. Set once; null in-process.
void set_process_resources(case_resources* resources) noexcept;
case_resources* process_resources() noexcept;

// Makes `resources` the calling thread's for the scope's lifetime. Not movable.
class resources_scope {
 public:
  explicit resources_scope(case_resources& resources) noexcept;
  ~resources_scope();
  resources_scope(const resources_scope&) = delete;
  resources_scope& operator=(const resources_scope&) = delete;

 private:
  case_resources* previous_;
};

// Removes a scratch directory and all it holds. Best effort: what cannot be removed stays.
void remove_scratch_dir(const std::string& path) noexcept;

}  // namespace tally::detail
