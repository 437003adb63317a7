// Failed checks in files built with exceptions: the case failure that carries a check's text
// and location out of the case, and the equality form's text, which both ways of failing
// share. The runner writes the report when it catches the failure (case/case_frame.cpp), so a
// check itself never prints.
#include "tally/check.hpp"

#include "case/failure_log.hpp"
#include "platform/backtrace.hpp"
#include "tally/info.hpp"

namespace tally {

case_failure::case_failure(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {
  // Skip this constructor's own frame; the check that failed is the next one out.
  if (detail::backtrace_enabled()) backtrace_ = detail::capture_backtrace(1);
}

inline namespace unwinding {

// The texts of the TALLY_INFO messages in force join the failure's own (info.hpp).
void fail(std::string message, std::source_location where) {
  case_failure failure(detail::with_info(std::move(message)), where);
  // Recorded before raising: the failure counts even if the exception never reaches the
  // runner (caught by the case, raised on another thread or out of a destructor).
  detail::record_failure(failure);
  throw failure;
}

}  // inline namespace unwinding

namespace detail {

std::string check_text(std::string_view assertion, std::optional<std::string> message,
                       std::string_view details) {
  std::string text = fmt::format("assertion `{}` failed", assertion);
  if (message) {
    text += ": ";
    text += *message;
  }
  text += details;
  return text;
}

std::string comparison_text(std::string_view op, std::optional<std::string> message,
                            compared_values values) {
  return check_text(fmt::format("left {} right", op), std::move(message),
                    fmt::format("\n  left: {}\n right: {}{}", values.left, values.right,
                                values.details));
}

}  // namespace detail
}  // namespace tally
