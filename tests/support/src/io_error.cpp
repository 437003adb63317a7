// Construction and diagnostic form of io_error.
#include "version_changelog/io_error.hpp"

#include <fmt/format.h>

#include "tally/debug.hpp"

namespace version_changelog {

// Bundles a failed step, its path and the errno value, and renders them for messages. The caller
// passes errno by value, so it must be read before another call overwrites it.
io_error io_error::from_errno(std::string operation, std::filesystem::path path,
                              int errno_value) {
  return io_error{std::move(operation), std::move(path),
                  std::error_code(errno_value, std::generic_category())};
}

std::string tally_debug(const io_error& error) {
  // Doubled braces print as single ones in fmt.
  return fmt::format("IoError {{ operation: {}, path: {}, code: {}, message: {} }}",
                     tally::debug_quoted(error.operation), tally::debug_quoted(error.path.native()),
                     error.code.value(), tally::debug_quoted(error.code.message()));
}

}  // namespace version_changelog
