// Failed checks in files built with exceptions: the case failure that carries a check's text
// and location out of the case, and the equality form's text, which both ways of failing
// share. The runner writes the report when it catches the failure (case/case_frame.cpp), so a
// check itself never prints.
#include "tally/check.hpp"

#include "case/failure_log.hpp"
#include "platform/backtrace.hpp"

namespace tally {

case_failure::case_failure(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {
  // Skip this constructor's own frame; the check that failed is the next one out.
  if (detail::backtrace_enabled()) backtrace_ = detail::capture_backtrace(1);
}

inline namespace unwinding {

void fail(std::string message, std::source_location where) {
  case_failure failure(std::move(message), where);
  // Recorded before raising: the failure counts even if the exception never reaches the
  // runner (caught by the case, raised on another thread or out of a destructor).
  detail::record_failure(failure);
  throw failure;
}

}  // inline namespace unwinding

namespace detail {

std::string comparison_text(std::string_view op, std::optional<std::string> message,
                            compared_values values) {
  std::string text = fmt::format("assertion `left {} right` failed", op);
  if (message) {
    text += ": ";
    text += *message;
  }
  text += fmt::format("\n  left: {}\n right: {}", values.left, values.right);
  return text;
}

}  // namespace detail
}  // namespace tally
