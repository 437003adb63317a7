// A resource that cases share, taken through an RAII guard, for the programs whose cases end
// without unwinding: a guard's destructor runs only if its case really ended before the next
// began, and every case takes the guard first, so a case that finds it still taken fails with
// that, not with its own text. Include it in one file of a program.
#pragma once

#include <mutex>

#include "tally/tally.hpp"

namespace {

std::mutex resource;
bool resource_in_use = false;

// Takes the resource for its lifetime, as a case holds a lock or marks a device busy.
class resource_guard {
 public:
  resource_guard() : lock_(resource, std::try_to_lock) {
    TALLY_ASSERT_MSG(lock_.owns_lock() && !resource_in_use,
                     "the resource is still taken: a case before this one never released it");
    resource_in_use = true;
  }
  ~resource_guard() { resource_in_use = false; }
  resource_guard(const resource_guard&) = delete;
  resource_guard& operator=(const resource_guard&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace
