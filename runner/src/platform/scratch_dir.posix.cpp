// Scratch directories on POSIX systems: mkdtemp under TMPDIR, else /tmp.
#include "platform/scratch_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace tally::detail {

expected<std::string, std::string> make_scratch_dir(std::string_view case_name) {
  // Read here rather than from the run's snapshot of the environment: only a case asks, and a
  // case that changed TMPDIR means its own files to go there.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string parent = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string path = fmt::format("{}/tally-{}-XXXXXX", parent, scratch_name_part(case_name));
  if (::mkdtemp(path.data()) == nullptr) {
    const int error = errno;
    return unexpected(fmt::format("cannot create a scratch directory in {}: {}", parent,
                                  std::generic_category().message(error)));
  }
  return path;
}

}  // namespace tally::detail
