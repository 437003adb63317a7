// The in-process strategy (--force-run-in-process): cases run on a pool of threads of the
// runner's own process, their output captured per thread through the C++ streams and the
// runner's print functions. Quick, but a case that crashes or exits takes the run with it, and
// so does a check that fails in code built without exceptions (which only ending the process
// can clean up after), so cases whose files are built so are refused before the run.
#pragma once

#include <optional>
#include <string>

#include "execute/driver.hpp"
#include "model/run_plan.hpp"

namespace tally::detail {

// Why the pool cannot run `plan`, in one line naming how many of the cases it would run were
// built without exceptions and the first of them; nothing when it can.
std::optional<std::string> in_process_refusal(const run_plan& plan);

class in_process_strategy final : public case_strategy {
 public:
  explicit in_process_strategy(bool capture) noexcept : capture_(capture) {}
  int run_phase(const phase& p, phase_progress& progress) override;

 private:
  bool capture_;
};

}  // namespace tally::detail
