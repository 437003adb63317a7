// Sentinel fixture writers and the read-back that turns every failure into nothing.
#include "version_changelog/sentinel.hpp"

#include "tally/check.hpp"
#include "version_changelog/file_io.hpp"
#include "version_changelog/text.hpp"

namespace version_changelog {

std::filesystem::path sentinel_path(const std::filesystem::path& home) {
  return home / "last-seen-version.json";
}

std::string sentinel_text(std::string_view version) {
  // Plain concatenation, as the tool's own writer does for the versions it accepts; every
  // version the cases pass is a dotted triple, so no escaping is ever needed.
  std::string text = R"({"version":")";
  text.append(version);
  text.append(R"("})");
  return text;
}

void write_sentinel(const std::filesystem::path& home, std::string_view version,
                    std::source_location where) {
  tally::unwrap(write_file(sentinel_path(home), sentinel_text(version)), where);
}

void write_raw_sentinel(const std::filesystem::path& home, std::string_view text,
                        std::source_location where) {
  tally::unwrap(write_file(sentinel_path(home), text), where);
}

std::optional<std::string> read_sentinel(const std::filesystem::path& home) {
  auto content = read_file(sentinel_path(home));
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

}  // namespace version_changelog
