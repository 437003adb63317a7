// The CPU time a Linux control group allows the process, as a whole number of CPUs: cgroup v2
// `cpu.max` and cgroup v1 `cpu.cfs_quota_us`/`cpu.cfs_period_us`, read from the process's own
// group and every group above it, as container runtimes set them. The texts of the kernel's
// files are parsed by pure functions, so each form is tested from fixture strings; the reading
// takes the root of the file system as a parameter, so a fixture tree can stand in for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tally::detail {

// The CPUs a bandwidth of `quota` microseconds per `period` allows, rounded up and at least 1
// (1.5 CPUs allow 2: a worker per started CPU keeps the quota busy).
std::size_t cpus_for_bandwidth(std::uint64_t quota, std::uint64_t period) noexcept;

// The CPUs a cgroup v2 `cpu.max` text allows ("150000 100000\n": 2); nothing when it says
// "max" (no limit) or is not of the kernel's form, which is then no limit either.
std::optional<std::size_t> cpus_of_cgroup2_cpu_max(std::string_view text);

// The CPUs cgroup v1 `cpu.cfs_quota_us` and `cpu.cfs_period_us` texts allow; nothing when the
// quota is -1 (no limit) or either text is not a number of the kernel's form.
std::optional<std::size_t> cpus_of_cgroup1_quota(std::string_view quota, std::string_view period);

// The path of the process's group in the cgroup v2 hierarchy, from the text of
// /proc/self/cgroup (the "0::/path" line); nothing without that line.
std::optional<std::string> cgroup2_path(std::string_view proc_self_cgroup);

// The path of the process's group in the cgroup v1 hierarchy that holds `controller` (for
// example "cpu" in "4:cpu,cpuacct:/path"); nothing without such a line.
std::optional<std::string> cgroup1_path(std::string_view proc_self_cgroup,
                                        std::string_view controller);

// Where a cgroup hierarchy is mounted: the group shown at the mount point (a container sees
// its own group there) and the mount point itself, unescaped.
struct cgroup_mount {
  std::string root;
  std::string mount_point;
};

// The first cgroup v2 mount in the text of /proc/self/mountinfo.
std::optional<cgroup_mount> cgroup2_mount(std::string_view mountinfo);

// The first cgroup v1 mount holding `controller` in the text of /proc/self/mountinfo.
std::optional<cgroup_mount> cgroup1_mount(std::string_view mountinfo, std::string_view controller);

// The lowest number of CPUs that the control groups of this process allow, reading
// proc/self/cgroup, proc/self/mountinfo and the groups' files below `system_root` ("/" for
// the running system). Nothing when no group sets a limit, or the files are missing or
// unreadable (not Linux, no cgroup file system mounted): there is then no limit to apply.
std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& system_root);

}  // namespace tally::detail
