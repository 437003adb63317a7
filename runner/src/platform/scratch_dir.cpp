// The part of a scratch directory's name that comes from its case, the same on every system.
#include "platform/scratch_dir.hpp"

namespace tally::detail {

std::string scratch_name_part(std::string_view case_name) {
  constexpr std::size_t longest = 64;
  std::string safe;
  for (const char c : case_name.substr(0, longest)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    safe.push_back(plain ? c : '_');
  }
  if (safe.empty() || safe.front() == '.') safe.insert(0, "case");
  return safe;
}

}  // namespace tally::detail
