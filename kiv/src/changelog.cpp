// Changelog parsing and step counting. The parser is line-based and never fails: the
// changelog is written by people, and a heading kiv cannot read is simply not counted.
#include "kiv/changelog.hpp"

#include <algorithm>

namespace kiv {
namespace {

constexpr std::size_t max_date_length = 40;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Dates end up inside the block sent to the agent, so only plain date-like text passes:
// no braces, angle brackets or other markup can come in through a heading.
bool is_plain_date(std::string_view s) {
  if (s.empty() || s.size() > max_date_length) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '.' || c == '/' || c == ':' || c == ' ' || c == ',';
  });
}

void parse_heading(std::string_view line, changelog& out) {
  constexpr std::string_view prefix = "## [";
  if (line.substr(0, prefix.size()) != prefix) return;
  line.remove_prefix(prefix.size());
  const auto close = line.find(']');
  if (close == std::string_view::npos) return;
  auto version = parse_semver(trim(line.substr(0, close)));
  if (!version) return;
  std::string_view rest = trim(line.substr(close + 1));
  std::string date;
  if (rest.substr(0, 1) == "-") {
    rest = trim(rest.substr(1));
    if (is_plain_date(rest)) date.assign(rest);
  }
  out.entries.push_back(changelog_entry{std::move(*version), std::move(date)});
}

}  // namespace

changelog parse_changelog(std::string_view text) {
  changelog out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    parse_heading(trim(line), out);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

unsigned count_steps(const changelog& log, const semver& old_version,
                     const semver& new_version) {
  std::vector<const semver*> counted;
  for (const auto& entry : log.entries) {
    const semver& v = entry.version;
    if (compare(v, old_version) > 0 && compare(v, new_version) <= 0) counted.push_back(&v);
  }
  // The same release listed twice is still one step.
  const auto less = [](const semver* a, const semver* b) { return compare(*a, *b) < 0; };
  const auto same = [](const semver* a, const semver* b) { return compare(*a, *b) == 0; };
  std::sort(counted.begin(), counted.end(), less);
  const auto distinct = std::unique(counted.begin(), counted.end(), same) - counted.begin();
  return distinct == 0 ? 1U : static_cast<unsigned>(distinct);
}

std::string date_of(const changelog& log, const semver& version) {
  for (const auto& entry : log.entries) {
    if (compare(entry.version, version) == 0) return entry.date;
  }
  return {};
}

}  // namespace kiv
