// The per-case resources: the scratch directory, made on first use, and the seed's use.
#include "case/case_resources.hpp"

#include <atomic>
#include <filesystem>

#include "platform/scratch_dir.hpp"

namespace tally::detail {
namespace {

// Set by resources_scope on the thread that runs a case and looked up before process_wide, so
// cases on different threads each find their own object.
thread_local case_resources* thread_resources = nullptr;
std::atomic<case_resources*> process_wide{nullptr};
std::atomic<scratch_dir_listener> scratch_listener{nullptr};

}  // namespace

void case_resources::begin(std::string_view name) {
  std::lock_guard lock(mutex_);
  name_ = name;
  leftovers_ = {};
}

expected<std::string, std::string> case_resources::scratch_dir() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    // The lock stays held while the directory is made, so of two threads asking at once the second
    // finds the first one's path here.
    if (leftovers_.scratch_dir) return *leftovers_.scratch_dir;
    auto made = make_scratch_dir(name_);
    // A failure stores nothing, so the next call tries again.
    if (!made) return unexpected(std::move(made.error()));
    leftovers_.scratch_dir = *made;
    path = std::move(*made);
  }
  // Reached only by the call that made the directory; with mutex_ released, a listener may use
  // this object without deadlock.
  if (const scratch_dir_listener listener = scratch_listener.load()) listener(path);
  return path;
}

void set_scratch_dir_listener(scratch_dir_listener listener) noexcept {
  scratch_listener.store(listener);
}

void case_resources::note_seed(std::uint64_t seed) {
  std::lock_guard lock(mutex_);
  leftovers_.seed = seed;
}

case_leftovers case_resources::take() {
  std::lock_guard lock(mutex_);
  // A moved-from optional stays engaged, so a plain move would make a later scratch_dir() return
  // an emptied path.
  return std::exchange(leftovers_, case_leftovers{});
}

case_resources* current_resources() noexcept {
  if (thread_resources != nullptr) return thread_resources;
  return process_wide.load(std::memory_order_acquire);
}

void set_process_resources(case_resources* resources) noexcept {
  process_wide.store(resources, std::memory_order_release);
}

case_resources* process_resources() noexcept {
  return process_wide.load(std::memory_order_acquire);
}

resources_scope::resources_scope(case_resources& resources) noexcept
    : previous_(std::exchange(thread_resources, &resources)) {}

resources_scope::~resources_scope() { thread_resources = previous_; }

void remove_scratch_dir(const std::string& path) noexcept {
  // Filesystem errors land here instead of being thrown, which would terminate in a noexcept
  // function.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace tally::detail
