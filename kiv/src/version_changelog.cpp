// Joins the changelog and the block template: versions as their semver texts, the step
// count by precedence, dates from the matching headings.
#include "kiv/version_changelog.hpp"

#include "kiv/block.hpp"

namespace kiv {

std::string version_change_block(const changelog& log, const semver& old_version,
                                 const semver& new_version) {
  const std::string old_text = to_string(old_version);
  const std::string new_text = to_string(new_version);
  const std::string old_date = date_of(log, old_version);
  const std::string new_date = date_of(log, new_version);
  return render_block({.old_version = old_text,
                       .new_version = new_text,
                       .step_count = count_steps(log, old_version, new_version),
                       .old_date = old_date,
                       .new_date = new_date});
}

}  // namespace kiv
