// Parser of the pretty report. It relies only on the report's fixed frame: verdict lines
// "test NAME ... RESULT", the failures section with its "---- NAME stdout ----" headings and
// the closing name list, and the "test result: " summary.
#include "report.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace faults {
namespace {

// Splits without copying, so the views are valid only as long as the text behind them. A final
// line break adds no empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no
// lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    lines.push_back(text.substr(0, eol));
    // Without this exit an unterminated last line would loop forever, since npos + 1 wraps to 0
    // and nothing would be removed.
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return lines;
}

// Accepts only a text that is a number from end to end: "", " 7", "+7", "7x" and values above
// 4294967295 fail. After "7x" the value has nevertheless been set to 7, so callers must not use it
// when the result is false.
bool parse_u32(std::string_view text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// "test result: ok. 16 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.42s"
std::optional<summary_counts> parse_summary(std::string_view line) {
  constexpr std::string_view prefix = "test result: ";
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  summary_counts counts;
  if (line.starts_with("ok. ")) {
    counts.ok = true;
    line.remove_prefix(4);
  } else if (line.starts_with("FAILED. ")) {
    line.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  // The order of the labels is the order in the line, because each step cuts off what it has read.
  const std::pair<std::string_view, std::uint32_t*> fields[] = {
      {" passed; ", &counts.passed},     {" failed; ", &counts.failed},
      {" ignored; ", &counts.ignored},   {" measured; ", &counts.measured},
      {" filtered out; ", &counts.filtered_out},
  };
  for (const auto& [label, slot] : fields) {
    const std::size_t at = line.find(label);
    // Everything before the label must be the number. With "16 passed; 0 failed; ..." the label is
    // found at 2, "16" is parsed, and the cut leaves "0 failed; ..." for the next round. A missing
    // or swapped field leaves extra text before a label and fails here.
    if (at == std::string_view::npos || !parse_u32(line.substr(0, at), *slot)) return std::nullopt;
    line.remove_prefix(at + label.size());
  }
  // Only the frame of the duration is checked; the time itself varies between runs and is not
  // kept.
  if (!line.starts_with("finished in ") || !line.ends_with("s")) return std::nullopt;
  return counts;
}

}  // namespace

// Works from the outside in: run line, summary position, section bounds, then verdicts, then
// captured output. The verdicts must come before the output, because heading_name looks names up
// in them.
std::expected<parsed_report, std::string> parse_pretty_report(std::string_view text) {
  parsed_report report;
  constexpr std::string_view running = "\nrunning ";
  if (!text.starts_with(running)) return std::unexpected("the report does not open with \"\\nrunning \"");
  {
    const std::size_t blank = text.find(' ', running.size());
    if (blank == std::string_view::npos ||
        !parse_u32(text.substr(running.size(), blank - running.size()), report.running)) {
      return std::unexpected("no case count in the run line");
    }
  }

  // The sections (successes with --show-output, failures when any case failed) lie between
  // the verdict lines and the summary; each opens and closes with its "\nTITLE:\n" heading.
  const std::size_t summary_at = text.rfind("\ntest result: ");
  // The search runs backwards since captured output may itself hold such a line, and the real
  // summary comes last. The position is that of the line break before it.
  if (summary_at == std::string_view::npos) return std::unexpected("no \"test result: \" line");
  // Positions of the first and last occurrence of the heading, both pointing at its leading line
  // break. The output blocks lie between them and the list of names follows the last.
  struct section {
    std::string heading;
    bool passed;
    std::size_t first;
    std::size_t list;
  };
  std::vector<section> sections;
  std::size_t verdict_end = summary_at;
  for (const auto& [title, passed] : {std::pair{"successes", true}, std::pair{"failures", false}}) {
    // Appended piece by piece: "\n" + std::string trips a false -Wrestrict of g++ 12 at -O3.
    std::string heading = "\n";
    heading += title;
    heading += ":\n";
    const std::size_t first = text.find(heading);
    // A heading behind the summary does not belong to the report's sections.
    if (first == std::string_view::npos || first >= summary_at) continue;
    sections.push_back({heading, passed, first, text.rfind(heading, summary_at)});
    // Verdict reading stops at the earliest section, so a captured line such as "test x ... ok"
    // cannot overwrite a real verdict.
    verdict_end = std::min(verdict_end, first);
  }

  for (const auto line : lines_of(text.substr(0, verdict_end))) {
    if (!line.starts_with("test ")) continue;
    const std::size_t dots = line.find(" ... ");
    if (dots == std::string_view::npos) continue;
    const std::string name(line.substr(5, dots - 5));
    const std::string_view word = line.substr(dots + 5);
    if (word == "ok") {
      report.verdicts[name] = true;
    } else if (word.starts_with("FAILED")) {
      report.verdicts[name] = false;
    }
  }

  for (const auto& sec : sections) {
    if (sec.list <= sec.first) continue;  // no case of the section captured anything
    const std::string_view outputs =
        text.substr(sec.first + sec.heading.size(), sec.list - sec.first - sec.heading.size());
    // Blocks: "\n---- NAME stdout ----\nCAPTURED\n" one after the other. A heading counts
    // only when it names a case of the section, so captured text that looks like one is not
    // split.
    constexpr std::string_view open = "---- ";
    constexpr std::string_view close = " stdout ----";
    auto heading_name = [&](std::size_t line_start) -> std::optional<std::string> {
      const std::size_t eol = outputs.find('\n', line_start);
      if (eol == std::string_view::npos) return std::nullopt;
      const std::string_view line = outputs.substr(line_start, eol - line_start);
      if (!line.starts_with(open) || !line.ends_with(close)) return std::nullopt;
      std::string name(line.substr(open.size(), line.size() - open.size() - close.size()));
      const auto verdict = report.verdicts.find(name);
      // A passed case's name inside the failures section is taken as captured text, and likewise
      // the other way round.
      if (verdict == report.verdicts.end() || verdict->second != sec.passed) return std::nullopt;
      return name;
    };
    if (!outputs.starts_with("\n")) return std::unexpected("no blank line after" + sec.heading);
    std::size_t at = 1;
    while (at < outputs.size()) {
      const auto name = heading_name(at);
      if (!name) return std::unexpected("expected a stdout heading at: " + std::string(outputs.substr(at, 80)));
      // The search cannot fail, because heading_name has already found the line break that ends
      // this heading.
      const std::size_t body_start = outputs.find('\n', at) + 1;
      std::size_t next = body_start;
      while (true) {
        next = outputs.find('\n', next);
        // Stops at the line break before the next accepted heading, or at npos when this is the
        // last block.
        if (next == std::string_view::npos || heading_name(next + 1)) break;
        ++next;
      }
      std::string_view body = outputs.substr(body_start, next == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : next + 1 - body_start);
      if (!body.ends_with("\n")) return std::unexpected("captured output of " + *name + " is not closed by a line break");
      // Removes only the break that the report adds. A case that printed "boom\n" appears as
      // "boom\n\n" and is stored as "boom\n", with its own line break kept.
      body.remove_suffix(1);
      report.captured[*name] = std::string(body);
      if (next == std::string_view::npos) break;
      at = next + 1;
    }
  }

  // There is at least one line, as the text from here starts with "test result: ".
  const auto summary_line = lines_of(text.substr(summary_at + 1)).front();
  report.summary = parse_summary(summary_line);
  if (!report.summary) return std::unexpected("unreadable summary line: " + std::string(summary_line));
  return report;
}

// Peels the report from the front, then the hint from the back: "\nthread 'a' (7) panicked at
// F:10:5:\nboom\n" gives "boom" when the name is a and the file is F. The name and file must match
// exactly.
std::expected<std::string, std::string> failure_message(std::string_view captured,
                                                        std::string_view case_name,
                                                        std::string_view file) {
  const std::string head = "\nthread '" + std::string(case_name) + "' (";
  if (!captured.starts_with(head)) {
    return std::unexpected("captured output does not start with the failed-check report");
  }
  captured.remove_prefix(head.size());
  const std::string at = ") panicked at " + std::string(file) + ":";
  const std::size_t at_pos = captured.find(at);
  std::uint32_t thread_number = 0;
  // The thread number is parsed only to prove that nothing but digits stands between the brackets;
  // its value is not used.
  if (at_pos == std::string_view::npos || !parse_u32(captured.substr(0, at_pos), thread_number)) {
    return std::unexpected("no \") panicked at " + std::string(file) + ":\" in the report");
  }
  captured.remove_prefix(at_pos + at.size());
  // LINE:COLUMN:\n
  const std::size_t eol = captured.find('\n');
  const std::string_view location = captured.substr(0, eol);
  const std::size_t colon = location.find(':');
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // For "10:5:" the first colon is at 2, so the line is "10" and the column is the one character
  // left between the colons. Zero is refused for both, as positions count from 1.
  if (eol == std::string_view::npos || colon == std::string_view::npos || !location.ends_with(":") ||
      !parse_u32(location.substr(0, colon), line) ||
      !parse_u32(location.substr(colon + 1, location.size() - colon - 2), column) || line == 0 ||
      column == 0) {
    return std::unexpected("malformed location: " + std::string(location));
  }
  std::string_view rest = captured.substr(eol + 1);
  // The run's first failed-check report is followed by a one-line hint on backtraces.
  if (rest.ends_with("\n")) {
    // Starting two from the end skips the closing line break, so the one found is the break before
    // the last line.
    const std::size_t last_start = rest.rfind('\n', rest.size() - 2);
    const std::string_view last_line =
        rest.substr(last_start + 1, rest.size() - last_start - 2);
    // Without an earlier line break the note is the whole message and is kept.
    if (last_start != std::string_view::npos && last_line.starts_with("note: ") &&
        last_line.find("BACKTRACE") != std::string_view::npos) {
      // Keeps the break before the hint: "boom\nnote: ... BACKTRACE ...\n" becomes "boom\n", which
      // the check below still needs.
      rest.remove_suffix(rest.size() - last_start - 1);
    }
  }
  if (!rest.ends_with("\n")) return std::unexpected("the failure message is not closed by a line break");
  // Takes off one line break only, so breaks inside a message or at its own end survive.
  rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace faults
