// The in-process strategy (--force-run-in-process): cases run on a pool of threads of the
// runner's own process, their output captured per thread through the C++ streams and the
// runner's print functions. Quick, but a case that crashes or exits takes the run with it.
#pragma once

#include "execute/driver.hpp"

namespace tally::detail {

class in_process_strategy final : public case_strategy {
 public:
  explicit in_process_strategy(bool capture) noexcept : capture_(capture) {}
  int run_phase(const phase& p, phase_progress& progress) override;

 private:
  bool capture_;
};

}  // namespace tally::detail
