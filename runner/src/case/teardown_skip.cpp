// A skip in a fixture's tear-down: the destructor is noexcept, so the skip cannot unwind out
// of it; it is recorded in the case's log instead, and the case's frame reports the case
// ignored once the tear-down is done (case_frame.cpp).
#include "case/capture.hpp"
#include "case/failure_log.hpp"
#include "tally/skip.hpp"

namespace tally::detail {
namespace {

thread_local bool tearing_down = false;

}  // namespace

void set_tearing_down(bool on) noexcept { tearing_down = on; }

bool record_skip_in_teardown(std::string& reason) noexcept {
  if (!tearing_down) return false;
  const case_context* context = current_case();
  if (context == nullptr || context->failures == nullptr) return false;
  try {
    context->failures->record_skip(std::move(reason));
  } catch (...) {
    // Out of memory: the case is skipped without its reason rather than ended by terminate.
  }
  return true;
}

}  // namespace tally::detail
