// Abandoning a case: the process's handler, and the last resort when it cannot end the case.
#include "case/abandon.hpp"

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "case/case_frame.hpp"
#include "tally/check.hpp"
#include "tally/print.hpp"

namespace tally::detail {
namespace {

std::atomic<abandon_handler> installed_handler{nullptr};
std::atomic<skip_handler> installed_skip_handler{nullptr};

}  // namespace

abandon_handler_scope::abandon_handler_scope(abandon_handler handler,
                                             skip_handler on_skip) noexcept
    : previous_(installed_handler.exchange(handler)),
      previous_skip_(installed_skip_handler.exchange(on_skip)) {}

abandon_handler_scope::~abandon_handler_scope() {
  installed_handler.store(previous_);
  installed_skip_handler.store(previous_skip_);
}

void abandon_case(const case_failure& failure) noexcept {
  try {
    const recorded_failure recorded = recorded_form(failure);
    if (const abandon_handler handler = installed_handler.load()) handler(recorded);
    // Nothing can end the case and leave the process fit for another: say why it stops.
    write_failure_report(recorded, nullptr);
  } catch (...) {
    // Out of memory on the way: the abort below is all that is left to do.
  }
  std::abort();
}

void abandon_case_skipped(std::string reason) noexcept {
  try {
    if (const skip_handler handler = installed_skip_handler.load()) handler(reason);
    write_stderr(fmt::format("error: the case skipped itself ({}) where nothing could end it "
                             "without unwinding\n",
                             reason));
  } catch (...) {
    // Out of memory on the way: the abort below is all that is left to do.
  }
  std::abort();
}

}  // namespace tally::detail
