// Reading one line of Linux's /proc/<pid>/stat (or /proc/thread-self/stat): the fields the
// runner uses, shared by the worker's per-case snapshot and the supervisor's thread count.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tally::detail {

struct proc_stat {
  int id = 0;          // field 1: the process or thread id
  char state = 0;      // field 3: 'R' running, 'S' sleeping, ...
  long threads = 0;    // field 20
  std::uint64_t blocked = 0;  // fields 32 to 34, bit n - 1 for signal n
  std::uint64_t ignored = 0;
  std::uint64_t caught = 0;
};

// The fields of `text`, or nothing when it is not such a line. The name (field 2) may hold
// spaces and parentheses, so the fields after it are counted from the last ')'.
inline std::optional<proc_stat> parse_proc_stat(std::string_view text) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  proc_stat out;
  if (std::from_chars(begin, end, out.id).ec != std::errc{}) return std::nullopt;
  const char* at = end;
  while (at > begin && at[-1] != ')') --at;
  if (at == begin) return std::nullopt;
  std::uint64_t* const signals[] = {&out.blocked, &out.ignored, &out.caught};
  for (int field = 3; field <= 34; ++field) {
    while (at < end && *at == ' ') ++at;
    const char* start = at;
    while (at < end && *at != ' ' && *at != '\n') ++at;
    if (start == at) return std::nullopt;
    if (field == 3) out.state = *start;
    if (field == 20 && std::from_chars(start, at, out.threads).ec != std::errc{}) {
      return std::nullopt;
    }
    if (field >= 32 && std::from_chars(start, at, *signals[field - 32]).ec != std::errc{}) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace tally::detail
