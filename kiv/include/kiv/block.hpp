// The version-change block: the message kiv queues for the agent after an update, asking
// it to offer the user a look at what changed. One template, filled with named arguments.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The template. Its placeholders are {old}, {new}, {step_count}, {old_date} and {new_date};
// $CLAUDE_PLUGIN_ROOT is written out on purpose: the agent resolves it, kiv never expands it.
extern const std::string_view block_template;

struct block_values {
  std::string_view old_version;
  std::string_view new_version;
  unsigned step_count = 1;
  std::string_view old_date;  // empty when the changelog does not list it
  std::string_view new_date;
};

// Fills the template. The inputs are semver texts and plain date texts, so nothing that
// looks like a placeholder or a tag can come in through them.
std::string render_block(const block_values& values);

}  // namespace kiv
