// Reading the CPU limit of the process's control groups. The kernel writes these files in
// fixed forms; anything else is taken as no limit rather than refused, since the affinity mask
// still bounds the default worker count and a run must not fail over a file it only consults.
#include "platform/cgroup_cpu_limit.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace tally::detail {
namespace {

// The words of `text` separated by blanks and newlines.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// `word` as a whole decimal number, or nothing.
template <class Number>
std::optional<Number> number_of(std::string_view word) {
  Number value{};
  const char* end = word.data() + word.size();
  const auto [ptr, error] = std::from_chars(word.data(), end, value);
  if (error != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// The lines of `text`, without their newlines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A path field of mountinfo with its octal escapes ("\040" for a blank) decoded.
std::string unescape_mount_path(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                        (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Whether the comma-separated `list` holds `item`.
bool list_holds(std::string_view list, std::string_view item) {
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    if (list.substr(at, end - at) == item) return true;
    at = end + 1;
  }
  return false;
}

// The first mount of `mountinfo` whose file system type is `type` and whose super options
// satisfy `wanted`. A line reads "id parent dev root mount-point options [tags...] - type
// source super-options".
template <class Wanted>
std::optional<cgroup_mount> find_mount(std::string_view mountinfo, std::string_view type,
                                       Wanted wanted) {
  for (const std::string_view line : lines_of(mountinfo)) {
    const std::vector<std::string_view> fields = words_of(line);
    const auto separator = std::find(fields.begin(), fields.end(), "-");
    if (separator == fields.end() || std::distance(fields.begin(), separator) < 6 ||
        std::distance(separator, fields.end()) < 4) {
      continue;
    }
    if (separator[1] != type || !wanted(separator[3])) continue;
    return cgroup_mount{unescape_mount_path(fields[3]), unescape_mount_path(fields[4])};
  }
  return std::nullopt;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return text;
}

// The directories of the group at `group_path` and of each group above it, up to the one
// shown at the mount point, under `system_root`. A group outside the mount's root (the
// process was moved out of the container's view) is taken as the mount's own.
std::vector<std::filesystem::path> group_directories(const std::filesystem::path& system_root,
                                                     const cgroup_mount& mount,
                                                     std::string_view group_path) {
  std::string_view below = group_path;
  const std::string_view root = mount.root == "/" ? std::string_view() : mount.root;
  if (below.substr(0, root.size()) == root &&
      (below.size() == root.size() || below[root.size()] == '/')) {
    below.remove_prefix(root.size());
  } else {
    below = {};
  }
  const std::filesystem::path top =
      system_root / std::filesystem::path(mount.mount_point).relative_path();
  std::vector<std::filesystem::path> directories{top};
  std::filesystem::path directory = top;
  for (std::size_t at = 0; at < below.size();) {
    const std::size_t end = std::min(below.find('/', at), below.size());
    const std::string_view part = below.substr(at, end - at);
    at = end + 1;
    // Nothing may climb out of the mount: the kernel never writes "..", a fixture might.
    if (part.empty() || part == "." || part == "..") continue;
    directory /= std::filesystem::path(std::string(part));
    directories.push_back(directory);
  }
  return directories;
}

void keep_lowest(std::optional<std::size_t>& lowest, std::optional<std::size_t> found) {
  if (found && (!lowest || *found < *lowest)) lowest = found;
}

}  // namespace

std::size_t cpus_for_bandwidth(std::uint64_t quota, std::uint64_t period) noexcept {
  if (period == 0) return 1;
  const std::uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(cpus, 1, std::numeric_limits<std::size_t>::max()));
}

std::optional<std::size_t> cpus_of_cgroup2_cpu_max(std::string_view text) {
  // "<quota> <period>", the quota "max" when there is none.
  const std::vector<std::string_view> words = words_of(text);
  if (words.size() != 2 || words[0] == "max") return std::nullopt;
  const auto quota = number_of<std::uint64_t>(words[0]);
  const auto period = number_of<std::uint64_t>(words[1]);
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  return cpus_for_bandwidth(*quota, *period);
}

std::optional<std::size_t> cpus_of_cgroup1_quota(std::string_view quota_text,
                                                 std::string_view period_text) {
  const std::vector<std::string_view> quota_words = words_of(quota_text);
  const std::vector<std::string_view> period_words = words_of(period_text);
  if (quota_words.size() != 1 || period_words.size() != 1) return std::nullopt;
  const auto quota = number_of<std::int64_t>(quota_words[0]);
  const auto period = number_of<std::uint64_t>(period_words[0]);
  if (!quota || !period || *quota <= 0 || *period == 0) return std::nullopt;  // -1: no limit
  return cpus_for_bandwidth(static_cast<std::uint64_t>(*quota), *period);
}

std::optional<std::string> cgroup2_path(std::string_view proc_self_cgroup) {
  for (const std::string_view line : lines_of(proc_self_cgroup)) {
    if (line.substr(0, 3) == "0::") return std::string(line.substr(3));
  }
  return std::nullopt;
}

std::optional<std::string> cgroup1_path(std::string_view proc_self_cgroup,
                                        std::string_view controller) {
  for (const std::string_view line : lines_of(proc_self_cgroup)) {
    // "hierarchy-id:controllers:path"; the path may itself hold colons.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    if (list_holds(line.substr(first + 1, second - first - 1), controller)) {
      return std::string(line.substr(second + 1));
    }
  }
  return std::nullopt;
}

std::optional<cgroup_mount> cgroup2_mount(std::string_view mountinfo) {
  return find_mount(mountinfo, "cgroup2", [](std::string_view) { return true; });
}

std::optional<cgroup_mount> cgroup1_mount(std::string_view mountinfo,
                                          std::string_view controller) {
  return find_mount(mountinfo, "cgroup", [controller](std::string_view options) {
    return list_holds(options, controller);
  });
}

std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& system_root) {
  const auto groups = read_small_file(system_root / "proc/self/cgroup");
  const auto mountinfo = read_small_file(system_root / "proc/self/mountinfo");
  if (!groups || !mountinfo) return std::nullopt;

  // A limit set on any group above the process's holds for it too: the lowest one counts.
  std::optional<std::size_t> lowest;
  const auto v2_path = cgroup2_path(*groups);
  const auto v2_mount = cgroup2_mount(*mountinfo);
  if (v2_path && v2_mount) {
    for (const auto& directory : group_directories(system_root, *v2_mount, *v2_path)) {
      if (const auto text = read_small_file(directory / "cpu.max")) {
        keep_lowest(lowest, cpus_of_cgroup2_cpu_max(*text));
      }
    }
  }
  const auto v1_path = cgroup1_path(*groups, "cpu");
  const auto v1_mount = cgroup1_mount(*mountinfo, "cpu");
  if (v1_path && v1_mount) {
    for (const auto& directory : group_directories(system_root, *v1_mount, *v1_path)) {
      const auto quota = read_small_file(directory / "cpu.cfs_quota_us");
      const auto period = read_small_file(directory / "cpu.cfs_period_us");
      if (quota && period) keep_lowest(lowest, cpus_of_cgroup1_quota(*quota, *period));
    }
  }
  return lowest;
}

}  // namespace tally::detail
