// Rendering of the version-change block and the changelog arithmetic of the fault tool.
// The block is assembled line by line so that a fault can drop or bend one element while
// every other element stays exactly as the correct block has it.
#include "block.hpp"

#include <algorithm>
#include <charconv>

namespace faults {
namespace {

bool omits(const block_options& options, block_element element) {
  return std::find(options.omitted.begin(), options.omitted.end(), element) !=
         options.omitted.end();
}

bool keeps_token(const block_options& options, std::string_view token) {
  return std::find(options.unsubstituted.begin(), options.unsubstituted.end(), token) !=
         options.unsubstituted.end();
}

// The search resumes after the inserted text, so a value that itself contains the token is not
// expanded again. `from` must not be empty: an empty search text matches at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Cuts the text at each dot and reads the pieces as numbers, so "1.10.9" becomes {1, 10, 9}.
// Leading zeros are accepted and vanish: "1.09" equals "1.9".
std::optional<dotted_version> parse_dotted(std::string_view text) {
  dotted_version version;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : dot - start);
    // Catches the empty text as well as a leading, trailing or doubled dot, as in "1." or "1..2".
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // A value beyond 64 bits sets the error; a piece such as "10a" parses as 10 but stops before
    // its end, which the second test rejects.
    if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    version.parts.push_back(value);
    if (dot == std::string_view::npos) return version;
    start = dot + 1;
  }
}

std::vector<changelog_entry> parse_changelog(std::string_view text) {
  std::vector<changelog_entry> entries;
  constexpr std::string_view heading = "## [";
  constexpr std::string_view separator = "] - ";
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Without this, a changelog with CRLF line ends would carry the carriage return into the date.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(heading)) continue;
    line.remove_prefix(heading.size());
    const std::size_t close = line.find(separator);
    // Headings with no date, such as "## [Unreleased]", are not entries.
    if (close == std::string_view::npos) continue;
    entries.push_back({std::string(line.substr(0, close)),
                       std::string(line.substr(close + separator.size()))});
  }
  return entries;
}

std::uint64_t count_steps(const std::vector<changelog_entry>& entries, const dotted_version& old_v,
                          const dotted_version& new_v, step_bounds bounds) {
  std::uint64_t steps = 0;
  for (const auto& entry : entries) {
    const auto v = parse_dotted(entry.version);
    if (!v) continue;
    // Parts compare as numbers, left to right, so 1.10.10 lies above 1.10.9. From 1.10.5 to
    // 1.10.10 the standard changelog gives 5 steps with above_old and 6 with from_old. When old is
    // newer than new, no entry can pass both tests and the count is 0.
    const bool above = bounds == step_bounds::above_old ? *v > old_v : *v >= old_v;
    if (above && *v <= new_v) ++steps;
  }
  return steps;
}

// Matches the version as text, not as numbers, so "1.10.09" does not find "1.10.9"; with duplicate
// headings the first one wins.
std::string date_of(const std::vector<changelog_entry>& entries, std::string_view version) {
  for (const auto& entry : entries) {
    if (entry.version == version) return entry.date;
  }
  return "unknown";
}

std::string render_block(const transition& t, const block_options& options) {
  const std::string root =
      options.expand_plugin_root ? t.plugin_root : std::string("$CLAUDE_PLUGIN_ROOT");
  // With the floor, 0 raw steps are shown as 1 and larger counts stay unchanged. The tag and the
  // prose both use this number.
  const std::uint64_t shown = options.floor_steps ? std::max<std::uint64_t>(t.raw_steps, 1)
                                                  : t.raw_steps;
  auto quoted = [&](std::string_view choice) {
    return options.unquoted_choices ? std::string(choice) : "\"" + std::string(choice) + "\"";
  };

  std::vector<std::string> lines;
  if (options.init_signoff_envelope) lines.emplace_back("<event type=\"init_signoff\" from=\"kiv\">");
  if (!omits(options, block_element::opening_tag)) lines.emplace_back("<qrn-version-changelog>");
  if (!omits(options, block_element::old_version)) {
    lines.push_back("<old>" + options.old_prefix + t.old_version + "</old>");
  }
  if (!omits(options, block_element::new_version)) lines.push_back("<new>" + t.new_version + "</new>");
  if (!omits(options, block_element::step_count)) {
    lines.push_back("<step_count>" + std::to_string(shown) + options.step_suffix + "</step_count>");
    // The two numbers differ only for 0 raw steps with the floor on: the tag built from 1 is then
    // followed by a second tag with 0.
    if (options.floored_and_raw && shown != t.raw_steps) {
      lines.push_back("<step_count>" + std::to_string(t.raw_steps) + "</step_count>");
    }
  }
  if (!omits(options, block_element::changelog_path)) {
    lines.push_back("<changelog_path>" + root + "/CHANGELOG.md</changelog_path>");
  }

  std::string prose =
      "kiv moved from {old} ({old_date}) to {new} ({new_date}), {step_count} release(s) apart.";
  // The braces belong to the token, so replacing {old} leaves {old_date} alone. The values bypass
  // old_prefix and step_suffix, which bend the tags but not this sentence.
  const std::pair<std::string_view, std::string> tokens[] = {
      {"{old}", t.old_version},
      {"{new}", t.new_version},
      {"{step_count}", std::to_string(shown)},
      {"{old_date}", t.old_date},
      {"{new_date}", t.new_date},
  };
  for (const auto& [token, value] : tokens) {
    if (!keeps_token(options, token)) replace_all(prose, token, value);
  }
  lines.push_back(std::move(prose));
  if (!options.extra_line.empty()) lines.push_back(options.extra_line);

  std::vector<std::string> choices;
  if (!omits(options, block_element::choice_full)) choices.push_back(quoted("Yes, full changelog"));
  if (!omits(options, block_element::choice_highlights)) {
    choices.push_back(quoted("Yes, highlights only"));
  }
  if (!omits(options, block_element::choice_skip)) choices.push_back(quoted("Skip"));
  // This line is written even when all three choices are omitted; it then ends at the colon.
  std::string ask = "Ask the user how to go on:";
  for (std::size_t i = 0; i < choices.size(); ++i) ask += (i == 0 ? " " : ", ") + choices[i];
  lines.push_back(std::move(ask));

  if (!omits(options, block_element::reading_instruction)) {
    lines.push_back("Before answering, read " + root + "/CHANGELOG.md for the details.");
  }
  if (!omits(options, block_element::bts_heading)) lines.emplace_back("### BTS");
  if (!omits(options, block_element::bts_wording)) {
    lines.emplace_back("Mention behind-the-scenes changes only when the user asks.");
  }
  if (!omits(options, block_element::closing_tag)) lines.emplace_back("</qrn-version-changelog>");
  if (options.init_signoff_envelope) lines.emplace_back("</event>");

  std::string block;
  for (const auto& line : lines) {
    // The break goes before each line but the first, which leaves none at the end.
    if (!block.empty()) block += '\n';
    block += line;
  }
  return block;
}

}  // namespace faults
