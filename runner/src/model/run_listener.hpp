// The events of a run as the engine delivers them: one thread, in the order they happened.
// The reports and the log file sit behind this interface; the engine knows nothing of them.
#pragma once

#include "model/completed_case.hpp"
#include "tally/case.hpp"

namespace tally::detail {

class run_listener {
 public:
  virtual ~run_listener() = default;
  virtual void case_started(const CaseDescriptor& descriptor) = 0;
  virtual void case_still_running(const CaseDescriptor& descriptor) = 0;
  virtual void case_finished(completed_case&& completed) = 0;
  // After each batch of events: the moment to write what the report holds.
  virtual void events_delivered() {}

  // Report text that waits to be written: the descriptor to wait on until it is writable,
  // or -1. A supervisor that must never block polls it beside its workers and calls
  // `write_pending` when it is writable, which writes what can go without blocking.
  [[nodiscard]] virtual int pending_output() const { return -1; }
  virtual void write_pending() {}

  // True once the report can no longer reach standard output: the run starts no more cases,
  // and ends with what the report files can still record.
  [[nodiscard]] virtual bool report_lost() const { return false; }
};

}  // namespace tally::detail
