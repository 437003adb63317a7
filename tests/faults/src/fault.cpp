// The fault catalogue: names, summaries, and how each fault bends the version-change block.
// Faults that bend the block are described here as data (block options); faults that bend
// control flow are acted out by the fault tool itself.
#include "fault.hpp"

#include <array>

namespace faults {
namespace {

// Each row ties an enumerator to the spelling that selects it and to a one-line account for
// readers. The array's length is deduced from the rows, so adding a fault means adding an
// enumerator and a row here; the compiler does not notice a forgotten row, and parse_fault could
// then not return that fault. Rows follow the order of the enum because all_faults promises that
// order, while the lookup itself does not depend on it. The value none has no row. Summaries that
// begin with "tolerated:" carry that mark only as text, since fault_info has no flag for it.
constexpr std::array catalogue = {
    fault_info{fault::block_on_stdout, "block_on_stdout", "prints the block on stdout, queues nothing"},
    fault_info{fault::spool_in_home, "spool_in_home", "queues the row in H/spool.db instead of the perch's spool"},
    fault_info{fault::init_signoff_envelope, "init_signoff_envelope", "wraps the block in an init sign-off event"},
    fault_info{fault::plugin_root_expanded, "plugin_root_expanded", "writes the plugin root's path instead of $CLAUDE_PLUGIN_ROOT"},
    fault_info{fault::old_version_mangled, "old_version_mangled", "renders <old>11.10.9</old> for 1.10.9"},
    fault_info{fault::step_count_appended_zero, "step_count_appended_zero", "renders the step count with a stray 0 (1 -> 10)"},
    fault_info{fault::step_count_from_old, "step_count_from_old", "counts the old release as a step too"},
    fault_info{fault::step_count_no_floor, "step_count_no_floor", "renders 0 steps when no entry lies in the range"},
    fault_info{fault::step_count_floored_and_raw, "step_count_floored_and_raw", "renders the floored count and the raw 0 beside it"},
    fault_info{fault::omit_opening_tag, "omit_opening_tag", "block without <qrn-version-changelog>"},
    fault_info{fault::omit_closing_tag, "omit_closing_tag", "block without </qrn-version-changelog>"},
    fault_info{fault::omit_old_version, "omit_old_version", "block without the <old> element"},
    fault_info{fault::omit_new_version, "omit_new_version", "block without the <new> element"},
    fault_info{fault::omit_step_count, "omit_step_count", "block without the <step_count> element"},
    fault_info{fault::omit_changelog_path, "omit_changelog_path", "block without the <changelog_path> element"},
    fault_info{fault::omit_choice_full, "omit_choice_full", "block without the \"Yes, full changelog\" choice"},
    fault_info{fault::omit_choice_highlights, "omit_choice_highlights", "block without the \"Yes, highlights only\" choice"},
    fault_info{fault::omit_choice_skip, "omit_choice_skip", "block without the \"Skip\" choice"},
    fault_info{fault::omit_reading_instruction, "omit_reading_instruction", "block without the reading instruction"},
    fault_info{fault::omit_bts_heading, "omit_bts_heading", "block without the ### BTS heading"},
    fault_info{fault::omit_bts_wording, "omit_bts_wording", "block without the behind-the-scenes wording"},
    fault_info{fault::omit_bts, "omit_bts", "block without the BTS heading and without its wording"},
    fault_info{fault::choices_unquoted, "choices_unquoted", "answer choices without their double quotes"},
    fault_info{fault::token_old_date_left, "token_old_date_left", "leaves {old_date} unsubstituted"},
    fault_info{fault::tokens_old_new_left, "tokens_old_new_left", "leaves {old} and {new} unsubstituted in the prose"},
    fault_info{fault::token_new_left, "token_new_left", "leaves {new} unsubstituted in the prose"},
    fault_info{fault::token_step_count_left, "token_step_count_left", "leaves {step_count} unsubstituted in the prose"},
    fault_info{fault::token_new_date_left, "token_new_date_left", "leaves {new_date} unsubstituted"},
    fault_info{fault::foreign_brace_token, "foreign_brace_token", "tolerated: a {foo} line in the block"},
    fault_info{fault::body_blob, "body_blob", "stores the body as a BLOB"},
    fault_info{fault::two_rows, "two_rows", "queues the version-change row twice"},
    fault_info{fault::ignore_echo_commune_guard, "ignore_echo_commune_guard", "emits although KIV_ECHO_COMMUNE=1"},
    fault_info{fault::ignore_stop_hook_active, "ignore_stop_hook_active", "emits although stop_hook_active is true"},
    fault_info{fault::ignore_missing_perch, "ignore_missing_perch", "without a perch, queues into H/nestwick/default"},
    fault_info{fault::missing_perch_name_not_utf8, "missing_perch_name_not_utf8", "without a perch, queues into a perch whose name is not UTF-8"},
    fault_info{fault::guard_writes_sentinel, "guard_writes_sentinel", "under any guard, rewrites the sentinel to the new version"},
    fault_info{fault::guard_deletes_sentinel, "guard_deletes_sentinel", "under any guard, deletes the sentinel"},
    fault_info{fault::stray_entries_without_perch, "stray_entries_without_perch", "tolerated: without a perch, leaves a plain file and an empty directory under nestwick"},
    fault_info{fault::first_install_no_sentinel, "first_install_no_sentinel", "writes no sentinel on first install"},
    fault_info{fault::first_install_emits, "first_install_emits", "treats a missing sentinel as version 0.0.0 and emits"},
    fault_info{fault::first_install_builtin_version, "first_install_builtin_version", "on first install, records its built-in version 0.0.0 instead of the running one"},
    fault_info{fault::malformed_kept, "malformed_kept", "leaves a malformed sentinel as it is"},
    fault_info{fault::malformed_as_version, "malformed_as_version", "takes a JSON sentinel's non-version value as the old version and emits"},
    fault_info{fault::malformed_retained, "malformed_retained", "rewrites a malformed sentinel but keeps its old content beside the version"},
    fault_info{fault::malformed_deleted, "malformed_deleted", "deletes a malformed sentinel instead of rewriting it"},
    fault_info{fault::garbage_kept, "garbage_kept", "leaves a sentinel that is not JSON as it is"},
    fault_info{fault::garbage_retained, "garbage_retained", "tolerated: keeps a non-JSON sentinel's old text beside the new version"},
    fault_info{fault::garbage_deleted, "garbage_deleted", "deletes a sentinel that is not JSON instead of rewriting it"},
    fault_info{fault::garbage_warning_on_stdout, "garbage_warning_on_stdout", "warns on stdout about a sentinel that is not JSON"},
    fault_info{fault::garbage_emits, "garbage_emits", "takes a sentinel that is not JSON for version 0.0.0 and emits"},
    fault_info{fault::garbage_exit_nonzero, "garbage_exit_nonzero", "rewrites a sentinel that is not JSON, then exits 1"},
    fault_info{fault::equal_rewritten_spaced, "equal_rewritten_spaced", "rewrites an equal sentinel with a blank after the colon"},
    fault_info{fault::equal_rewritten_same, "equal_rewritten_same", "tolerated: rewrites an equal sentinel with the same bytes"},
    fault_info{fault::equal_emits, "equal_emits", "emits although the sentinel equals the running version"},
    fault_info{fault::equal_deletes_sentinel, "equal_deletes_sentinel", "deletes an equal sentinel"},
    fault_info{fault::sentinel_not_rewritten, "sentinel_not_rewritten", "emits but leaves the sentinel at the old version"},
    fault_info{fault::sentinel_deleted_after_emit, "sentinel_deleted_after_emit", "emits and deletes the sentinel"},
    fault_info{fault::more_done_in_companion, "more_done_in_companion", "runs the echo-commune step after emitting (marker in the companion)"},
    fault_info{fault::more_done_in_live_perch, "more_done_in_live_perch", "after emitting, leaves .more-done in the live perch"},
    fault_info{fault::more_done_directory, "more_done_directory", "after emitting, makes .more-done a directory in the companion"},
    fault_info{fault::exit_nonzero, "exit_nonzero", "hook-idle does its work, then exits 3 with a line on stderr"},
    fault_info{fault::exit_without_reading, "exit_without_reading", "hook-idle closes stdin and exits 0 at once"},
    fault_info{fault::stdout_whitespace, "stdout_whitespace", "tolerated: hook-idle prints every Unicode White_Space character"},
    fault_info{fault::stdout_zero_width_space, "stdout_zero_width_space", "hook-idle prints U+200B, which is not White_Space"},
    fault_info{fault::stdout_invalid_utf8, "stdout_invalid_utf8", "hook-idle prints the bytes 66 FF 6F"},
    fault_info{fault::remind_blank_after_colon, "remind_blank_after_colon", "version-remind writes {\"version\": \"V\"}"},
    fault_info{fault::remind_not_written, "remind_not_written", "version-remind exits 0 without writing"},
    fault_info{fault::remind_sentinel_deleted, "remind_sentinel_deleted", "version-remind deletes the sentinel and exits 0"},
    fault_info{fault::remind_rollback_refused, "remind_rollback_refused", "version-remind refuses a version older than the stored one"},
    fault_info{fault::remind_malformed_exit_2, "remind_malformed_exit_2", "version-remind exits 2 for a malformed version"},
    fault_info{fault::remind_malformed_exit_0, "remind_malformed_exit_0", "version-remind exits 0 for a malformed version"},
    fault_info{fault::remind_no_semver_word, "remind_no_semver_word", "version-remind refuses without naming semver"},
    fault_info{fault::remind_semver_mixed_case, "remind_semver_mixed_case", "tolerated: the refusal says SemVer"},
    fault_info{fault::remind_writes_on_refusal, "remind_writes_on_refusal", "version-remind writes the sentinel, then refuses"},
    fault_info{fault::remind_missing_arg_exit_0, "remind_missing_arg_exit_0", "version-remind without a version prints usage, exits 0"},
    fault_info{fault::remind_missing_arg_silent, "remind_missing_arg_silent", "version-remind without a version exits 2 silently"},
    fault_info{fault::remind_missing_arg_exit_1_blank, "remind_missing_arg_exit_1_blank", "tolerated: without a version, exit 1 and a single blank on stderr"},
    fault_info{fault::stderr_chatter, "stderr_chatter", "tolerated: every command writes a line to stderr first"},
    fault_info{fault::flood_before_reading, "flood_before_reading", "tolerated: 3 MiB of blanks to stdout and 3 MiB to stderr before reading stdin"},
    fault_info{fault::killed_by_signal, "killed_by_signal", "every command writes a line to stderr, then dies of SIGKILL"},
    fault_info{fault::grandchild_holds_pipes, "grandchild_holds_pipes", "version-remind leaves a process behind that keeps stdout and stderr open for 20 s"},
    fault_info{fault::flood_endless_stdout, "flood_endless_stdout", "every command prints to stdout without end"},
    fault_info{fault::flood_endless_stderr, "flood_endless_stderr", "every command prints to stderr without end"},
    fault_info{fault::flood_50mb_blanks, "flood_50mb_blanks", "tolerated: every command prints 50 MB of blanks to stdout first"},
};

}  // namespace

// The span refers to the constexpr array above, which has static storage, so callers may keep it,
// and the string views in its rows, for the whole run without copying.
std::span<const fault_info> all_faults() { return catalogue; }

// Looks the name up by a linear scan with an exact, case-sensitive comparison: "two_rows" gives
// fault::two_rows, while "Two_Rows" or "two_rows " with a trailing blank gives nullopt. The result
// has three outcomes that callers must keep apart: a real fault, none, and no value at all.
std::optional<fault> parse_fault(std::string_view name) {
  // The empty name has to be settled before the scan, because no row has an empty name and the
  // loop would end in nullopt. It means that no fault was asked for, which is different from a
  // misspelt one.
  if (name.empty()) return fault::none;
  for (const auto& info : catalogue) {
    // Names are unique in the catalogue, so the first match is the only one. If a row were copied
    // and its name left unchanged, the later row could never be reached.
    if (info.name == name) return info.id;
  }
  // The word "none" also ends here, since the catalogue has no row for it; only the empty name
  // selects fault::none. Returning no value instead of none lets a caller tell a typing error from
  // a run without a fault.
  return std::nullopt;
}

// Starts from default block_options and changes only what the given fault needs, so the defaults
// describe the undisturbed block. Each call builds a fresh value and nothing carries over from one
// fault to the next. A fault that changes which releases are counted is not visible here: for
// step_count_from_old the options stay at their defaults and step_bounds_for makes the difference,
// so a caller needs both functions to get the full picture.
block_options block_options_for(fault f) {
  block_options options;
  // Captures options by reference, so each call appends to the list that is returned at the end.
  // Appending, unlike assigning, lets one case leave out several elements.
  auto omit = [&](block_element element) { options.omitted.push_back(element); };
  switch (f) {
    case fault::init_signoff_envelope: options.init_signoff_envelope = true; break;
    case fault::plugin_root_expanded: options.expand_plugin_root = true; break;
    // The prefix goes in front of the rendered old version, so 1.10.9 becomes 11.10.9. The result
    // still has the form of a version, and still contains 1.10.9 as a substring, so only a
    // comparison of the whole element can tell the two apart.
    case fault::old_version_mangled: options.old_prefix = "1"; break;
    // The suffix is text put behind the number, not arithmetic on it: a count of 1 is rendered as
    // 10, and 12 would become 120. The counting itself is left alone.
    case fault::step_count_appended_zero: options.step_suffix = "0"; break;
    // Shows only when no changelog entry lies in the range, where the raw count of 0 then reaches
    // the block. With one or more entries in the range the block looks the same as without the
    // fault.
    case fault::step_count_no_floor: options.floor_steps = false; break;
    // Leaves floor_steps at its default, because this fault needs the floored count as well as the
    // raw 0 next to it.
    case fault::step_count_floored_and_raw: options.floored_and_raw = true; break;
    // From here to omit_bts_wording each fault drops exactly one block_element, so a check that
    // notices the gap can be matched to a single missing part. A new element needs its own
    // enumerator, catalogue row and case.
    case fault::omit_opening_tag: omit(block_element::opening_tag); break;
    case fault::omit_closing_tag: omit(block_element::closing_tag); break;
    case fault::omit_old_version: omit(block_element::old_version); break;
    case fault::omit_new_version: omit(block_element::new_version); break;
    // Drops the whole element, whereas token_step_count_left below keeps the element and leaves
    // the placeholder standing in the prose. The two faults therefore touch different places that
    // show the same number.
    case fault::omit_step_count: omit(block_element::step_count); break;
    case fault::omit_changelog_path: omit(block_element::changelog_path); break;
    case fault::omit_choice_full: omit(block_element::choice_full); break;
    case fault::omit_choice_highlights: omit(block_element::choice_highlights); break;
    case fault::omit_choice_skip: omit(block_element::choice_skip); break;
    case fault::omit_reading_instruction: omit(block_element::reading_instruction); break;
    case fault::omit_bts_heading: omit(block_element::bts_heading); break;
    case fault::omit_bts_wording: omit(block_element::bts_wording); break;
    // Drops heading and wording together, in addition to the two faults that drop one of them. A
    // check that is satisfied when either part is present passes under both single faults and
    // fails only under this one.
    case fault::omit_bts:
      omit(block_element::bts_heading);
      omit(block_element::bts_wording);
      break;
    case fault::choices_unquoted: options.unquoted_choices = true; break;
    // Tokens are listed with their braces, just as they stand in the template text. The assignment
    // replaces the whole list, which is fine here because nothing has been added to it before the
    // switch.
    case fault::token_old_date_left: options.unsubstituted = {"{old_date}"}; break;
    // The closing brace is part of the token, so "{old}" does not match inside "{old_date}", nor
    // "{new}" inside "{new_date}". The dates are thus still filled in under this fault.
    case fault::tokens_old_new_left: options.unsubstituted = {"{old}", "{new}"}; break;
    // The narrower sibling of the case above: "{old}" is substituted and "{new}" alone stays, so a
    // check that looks only for a leftover "{old}" does not notice it.
    case fault::token_new_left: options.unsubstituted = {"{new}"}; break;
    case fault::token_step_count_left: options.unsubstituted = {"{step_count}"}; break;
    case fault::token_new_date_left: options.unsubstituted = {"{new_date}"}; break;
    // Adds a line and leaves no known token behind: {foo} is none of the five placeholders named
    // in the cases above. The catalogue marks this fault as tolerated, so a check that rejects
    // every pair of braces would be too strict.
    case fault::foreign_brace_token: options.extra_line = "Release notes use {foo} markers."; break;
    // Takes in none and the faults that are about queues, guards, the sentinel, streams or exit
    // codes; they get the default block. Because of this label the usual switch warning stays
    // silent about an enumerator without a case, so a new fault that bends the block must be added
    // above by hand.
    default: break;
  }
  return options;
}

// Chooses where counting starts, apart from the block options, because it changes the number
// itself and not how it is rendered.
step_bounds step_bounds_for(fault f) {
  // With entries 1.10.9 and 1.11.0 and an old version of 1.10.9, above_old counts only 1.11.0 and
  // gives 1, while from_old includes the old release and gives 2. Every other fault, none
  // included, counts above the old version.
  return f == fault::step_count_from_old ? step_bounds::from_old : step_bounds::above_old;
}

}  // namespace faults
