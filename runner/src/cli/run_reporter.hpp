// The listener of a run: hands every event to each report form (the console's, the junit
// file's, the log file's) and keeps the totals and the closing sections' cases. Standard
// output is held and written by whoever drives the run: flushed after each batch of events
// in-process, or by the supervisor's loop whenever standard output can take it.
#pragma once

#include <chrono>
#include <vector>

#include "model/run_listener.hpp"
#include "report/console.hpp"
#include "report/report.hpp"

namespace tally::detail {

class run_reporter final : public run_listener {
 public:
  // `screen` is the console of standard output; `files` the consoles of report files, which
  // are written after every batch. With `defer_screen`, standard output is written only
  // through pending_output/write_pending.
  run_reporter(std::vector<report*> reports, console& screen, std::vector<console*> files,
               run_state& state, std::chrono::seconds notice_after, bool defer_screen);

  void case_started(const CaseDescriptor& descriptor) override;
  void case_still_running(const CaseDescriptor& descriptor) override;
  void case_finished(completed_case&& completed) override;
  void events_delivered() override;
  [[nodiscard]] int pending_output() const override;
  void write_pending() override;
  [[nodiscard]] bool report_lost() const override;

 private:
  std::vector<report*> reports_;
  console& screen_;
  std::vector<console*> files_;
  run_state& state_;
  std::chrono::seconds notice_after_;
  bool defer_screen_;
};

}  // namespace tally::detail
