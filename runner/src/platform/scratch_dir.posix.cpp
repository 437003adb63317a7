// Scratch directories on POSIX systems: mkdtemp under TMPDIR, else /tmp.
#include "platform/scratch_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace tally::detail {
namespace {

// The case name as a file name part: `::` and other punctuation of generated names become
// '_', and a long name is cut so that the whole path stays well within the system's limit.
std::string safe_name(std::string_view name) {
  constexpr std::size_t longest = 64;
  std::string safe;
  for (const char c : name.substr(0, longest)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    safe.push_back(plain ? c : '_');
  }
  if (safe.empty() || safe.front() == '.') safe.insert(0, "case");
  return safe;
}

}  // namespace

expected<std::string, std::string> make_scratch_dir(std::string_view case_name) {
  // Read here rather than from the run's snapshot of the environment: only a case asks, and a
  // case that changed TMPDIR means its own files to go there.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string parent = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string path = fmt::format("{}/tally-{}-XXXXXX", parent, safe_name(case_name));
  if (::mkdtemp(path.data()) == nullptr) {
    const int error = errno;
    return unexpected(fmt::format("cannot create a scratch directory in {}: {}", parent,
                                  std::generic_category().message(error)));
  }
  return path;
}

}  // namespace tally::detail
