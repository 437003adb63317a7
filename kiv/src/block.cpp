// The version-change block's wording and its rendering. The tags at the top are for the
// agent's tooling; the prose below them is for the agent itself.
#include "kiv/block.hpp"

#include <fmt/format.h>

namespace kiv {

// Turns a set of version, step count and date values into the finished message text by filling
// named placeholders in one fixed template. A placeholder may appear repeatedly, as {old} does,
// and each occurrence gets the same value. Any literal brace added to this text must be doubled,
// or formatting reads it as a placeholder.
const std::string_view block_template =
    R"(<qrn-version-changelog>
<old>{old}</old>
<new>{new}</new>
<step_count>{step_count}</step_count>
<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>

kiv was updated since the user last used it: {old} ({old_date}) -> {new} ({new_date}).
Releases in this update: {step_count}.

At a natural pause, before starting new work, ask the user once whether they want to hear
what changed, offering exactly these three answers:

- "Yes, full changelog": read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md and walk them through every
  release newer than {old}, up to and including {new}.
- "Yes, highlights only": read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md and sum up, in a few
  bullets, the changes that matter most for their daily use.
- "Skip": say nothing more about this update.

### BTS
Sections headed "### BTS" in the changelog describe behind-the-scenes work (refactoring,
tests, build and tooling). Leave them out of the highlights; in the full walk-through,
mention them in one line per release unless the user asks for more.
</qrn-version-changelog>)";

namespace {
// Fills the parentheses after a version when its date is empty, giving for example "1.2.0 (date
// not listed)".
constexpr std::string_view unknown_date = "date not listed";
}

std::string render_block(const block_values& values) {
  // fmt::runtime moves the template check to run time, so a placeholder without a matching
  // argument here throws fmt::format_error instead of failing the build.
  return fmt::format(fmt::runtime(block_template), fmt::arg("old", values.old_version),
                     fmt::arg("new", values.new_version),
                     fmt::arg("step_count", values.step_count),
                     fmt::arg("old_date", values.old_date.empty() ? unknown_date : values.old_date),
                     fmt::arg("new_date", values.new_date.empty() ? unknown_date : values.new_date));
}

}  // namespace kiv
