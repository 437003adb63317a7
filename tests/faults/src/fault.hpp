// The catalogue of misbehaviours the fault tool can put on: one name per fault, as given in
// KIV_FAULT, with a one-line account of what the tool then does wrong. The fault table and
// the fault tool read the same catalogue, so a row can never name a fault the tool lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "block.hpp"

namespace faults {

enum class fault : std::uint8_t {
  none,
  // hook-idle: the block and where it goes
  block_on_stdout,
  spool_in_home,
  init_signoff_envelope,
  plugin_root_expanded,
  old_version_mangled,
  step_count_appended_zero,
  step_count_from_old,
  step_count_no_floor,
  step_count_floored_and_raw,
  omit_opening_tag,
  omit_closing_tag,
  omit_old_version,
  omit_new_version,
  omit_step_count,
  omit_changelog_path,
  omit_choice_full,
  omit_choice_highlights,
  omit_choice_skip,
  omit_reading_instruction,
  omit_bts_heading,
  omit_bts_wording,
  omit_bts,
  choices_unquoted,
  token_old_date_left,
  tokens_old_new_left,
  token_new_left,
  token_step_count_left,
  token_new_date_left,
  foreign_brace_token,
  body_blob,
  two_rows,
  // hook-idle: guards
  ignore_echo_commune_guard,
  ignore_stop_hook_active,
  ignore_missing_perch,
  missing_perch_name_not_utf8,
  guard_writes_sentinel,
  guard_deletes_sentinel,
  stray_entries_without_perch,
  // hook-idle: the sentinel
  first_install_no_sentinel,
  first_install_emits,
  first_install_builtin_version,
  malformed_kept,
  malformed_as_version,
  malformed_retained,
  malformed_deleted,
  garbage_kept,
  garbage_retained,
  garbage_deleted,
  garbage_warning_on_stdout,
  garbage_emits,
  garbage_exit_nonzero,
  equal_rewritten_spaced,
  equal_rewritten_same,
  equal_emits,
  equal_deletes_sentinel,
  sentinel_not_rewritten,
  sentinel_deleted_after_emit,
  // hook-idle: the echo-commune marker
  more_done_in_companion,
  more_done_in_live_perch,
  more_done_directory,
  // hook-idle: streams and exit
  exit_nonzero,
  exit_without_reading,
  stdout_whitespace,
  stdout_zero_width_space,
  stdout_invalid_utf8,
  // version-remind
  remind_blank_after_colon,
  remind_not_written,
  remind_sentinel_deleted,
  remind_rollback_refused,
  remind_malformed_exit_2,
  remind_malformed_exit_0,
  remind_no_semver_word,
  remind_semver_mixed_case,
  remind_writes_on_refusal,
  remind_missing_arg_exit_0,
  remind_missing_arg_silent,
  remind_missing_arg_exit_1_blank,
  // every command
  stderr_chatter,
  flood_before_reading,
  killed_by_signal,
  grandchild_holds_pipes,
  flood_endless_stdout,
  flood_endless_stderr,
  flood_50mb_blanks,
};

struct fault_info {
  fault id;
  std::string_view name;
  std::string_view summary;
};

// Every fault but `none`, in declaration order.
std::span<const fault_info> all_faults();

// The fault named `name`; the empty name is `none`; an unknown name yields nothing.
std::optional<fault> parse_fault(std::string_view name);

// How the block looks under `f`, and how its step count is taken.
block_options block_options_for(fault f);
step_bounds step_bounds_for(fault f);

}  // namespace faults
