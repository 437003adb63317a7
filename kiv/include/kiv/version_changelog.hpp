// The version-change message for one update: the changelog's step count and release dates
// put into the block template. The hook queues exactly what this returns.
#pragma once

#include <string>

#include "kiv/changelog.hpp"
#include "kiv/semver.hpp"

namespace kiv {

// The block for an update from `old_version` to `new_version` (old below new), with the
// step count and dates taken from `log`; an empty log gives one step and no dates.
std::string version_change_block(const changelog& log, const semver& old_version,
                                 const semver& new_version);

}  // namespace kiv
