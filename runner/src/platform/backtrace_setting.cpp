// Whether failed checks carry a stack trace: TALLY_BACKTRACE, read once, on every system.
#include <cstdlib>
#include <string_view>

#include "platform/backtrace.hpp"

namespace tally::detail {

bool backtrace_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("TALLY_BACKTRACE");
    return value != nullptr && std::string_view(value) != "0";
  }();
  return enabled;
}

}  // namespace tally::detail
