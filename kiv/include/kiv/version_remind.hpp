// `kiv version-remind VERSION`: records VERSION as the last-seen version by hand, for
// example to roll it back so that the next stop reminds the agent of the update again.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "kiv/environment.hpp"

namespace kiv {

// Exit statuses of version-remind.
inline constexpr int remind_ok = 0;
inline constexpr int remind_failed = 1;  // not a semantic version, or the write failed
inline constexpr int remind_usage = 2;   // missing or extra arguments

// The usage text of version-remind.
extern const std::string_view version_remind_usage;

// `args` are the arguments after "version-remind". On success the sentinel holds exactly
// {"version":"VERSION"}, written atomically under the home's hook lock; on any failure it
// is untouched. Messages go to `err`, the help text (for --help) to `out`.
int run_version_remind(const environment& env, std::span<const std::string_view> args,
                       std::FILE* out, std::FILE* err);

}  // namespace kiv
