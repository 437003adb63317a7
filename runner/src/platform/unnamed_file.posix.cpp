// Unnamed files where POSIX alone is at hand: there are none, and callers fall back to a
// temporary name (see report_file.posix.cpp).
#include "platform/unnamed_file.hpp"

#include <cerrno>

namespace tally::detail {

expected<unique_fd, int> open_unnamed_file(const std::string&, unsigned) {
  return unexpected(ENOTSUP);
}

expected<void, int> name_unnamed_file(int, const std::string&) { return unexpected(ENOTSUP); }

}  // namespace tally::detail
