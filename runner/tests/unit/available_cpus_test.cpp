// The CPUs a run may use: the texts of the cgroup files each give the CPUs they allow (or no
// limit), the group of the process is found through /proc/self/cgroup and mountinfo, a limit
// anywhere above the group holds, and the affinity mask of the calling thread bounds the count.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "child_program.hpp"
#include "platform/available_cpus.hpp"
#include "platform/cgroup_cpu_limit.hpp"

namespace {

using tally::detail::available_cpus;
using tally::detail::cgroup_cpu_limit;
using tally::detail::cpus_in_affinity_mask;

constexpr std::optional<std::size_t> no_limit = std::nullopt;

struct cpu_max_row {
  std::string_view text;
  std::optional<std::size_t> cpus;
};

TEST(CgroupCpuLimit, CpuMaxOfCgroup2) {
  const cpu_max_row rows[] = {
      {"max 100000\n", no_limit},
      {"150000 100000\n", 2},           // 1.5 CPUs: rounded up
      {"50000 100000\n", 1},            // half a CPU: still one worker
      {"100000 100000\n", 1},
      {"200000 100000", 2},             // without the newline
      {"250000 100000\n", 3},
      {"1000 1000000\n", 1},
      {"18446744073709551615 1\n", SIZE_MAX},
      {"", no_limit},                   // empty file
      {"max\n", no_limit},
      {"150000\n", no_limit},           // no period
      {"150000 0\n", no_limit},         // a period of zero is no bandwidth
      {"0 100000\n", no_limit},
      {"-150000 100000\n", no_limit},
      {"1.5 1\n", no_limit},
      {"150000 100000 7\n", no_limit},
      {"150000x 100000\n", no_limit},
      {"99999999999999999999 100000\n", no_limit},  // beyond 64 bits
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tally::detail::cpus_of_cgroup2_cpu_max(row.text), row.cpus)
        << "cpu.max: \"" << row.text << '"';
  }
}

struct quota_row {
  std::string_view quota;
  std::string_view period;
  std::optional<std::size_t> cpus;
};

TEST(CgroupCpuLimit, QuotaAndPeriodOfCgroup1) {
  const quota_row rows[] = {
      {"-1\n", "100000\n", no_limit},   // the kernel's "no quota"
      {"150000\n", "100000\n", 2},
      {"50000\n", "100000\n", 1},
      {"400000", "100000", 4},
      {"-2\n", "100000\n", no_limit},
      {"0\n", "100000\n", no_limit},
      {"150000\n", "0\n", no_limit},
      {"150000\n", "-100000\n", no_limit},
      {"", "100000\n", no_limit},
      {"150000\n", "", no_limit},
      {"lots\n", "100000\n", no_limit},
      {"150000 1\n", "100000\n", no_limit},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tally::detail::cpus_of_cgroup1_quota(row.quota, row.period), row.cpus)
        << "cfs_quota_us: \"" << row.quota << "\", cfs_period_us: \"" << row.period << '"';
  }
}

TEST(CgroupCpuLimit, BandwidthRoundsUpToWholeCpus) {
  EXPECT_EQ(tally::detail::cpus_for_bandwidth(1, 100000), 1u);
  EXPECT_EQ(tally::detail::cpus_for_bandwidth(100000, 100000), 1u);
  EXPECT_EQ(tally::detail::cpus_for_bandwidth(100001, 100000), 2u);
  // The largest quotas round up without overflow.
  EXPECT_EQ(tally::detail::cpus_for_bandwidth(UINT64_MAX, 1), SIZE_MAX);
  EXPECT_EQ(tally::detail::cpus_for_bandwidth(UINT64_MAX, 2), std::size_t{1} << 63);
}

// /proc/self/cgroup of a cgroup v2 system, and of a hybrid one (v1 controllers beside v2).
constexpr std::string_view unified_groups = "0::/user.slice/user-1000.slice/session-2.scope\n";
constexpr std::string_view hybrid_groups =
    "12:pids:/\n5:cpu,cpuacct:/docker/4f2a\n4:cpuset:/docker/4f2a\n2:name=systemd:/\n0::/\n";

TEST(CgroupCpuLimit, GroupOfTheProcess) {
  using tally::detail::cgroup1_path;
  using tally::detail::cgroup2_path;
  EXPECT_EQ(cgroup2_path(unified_groups), "/user.slice/user-1000.slice/session-2.scope");
  EXPECT_EQ(cgroup2_path(hybrid_groups), "/");
  EXPECT_EQ(cgroup2_path("4:cpu:/a\n"), std::nullopt);
  EXPECT_EQ(cgroup2_path(""), std::nullopt);

  EXPECT_EQ(cgroup1_path(hybrid_groups, "cpu"), "/docker/4f2a");
  EXPECT_EQ(cgroup1_path(unified_groups, "cpu"), std::nullopt);
  // "cpuacct" and "cpuset" are other controllers than "cpu".
  EXPECT_EQ(cgroup1_path("3:cpuacct:/a\n4:cpuset:/b\n", "cpu"), std::nullopt);
  EXPECT_EQ(cgroup1_path("3:cpu:/with:colons\n", "cpu"), "/with:colons");
  EXPECT_EQ(cgroup1_path("malformed line\n", "cpu"), std::nullopt);
}

constexpr std::string_view hybrid_mountinfo =
    "22 1 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 /docker/4f2a /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup "
    "rw,cpu,cpuacct\n"
    "34 31 0:31 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

TEST(CgroupCpuLimit, MountsOfTheHierarchies) {
  const auto v2 = tally::detail::cgroup2_mount(hybrid_mountinfo);
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->root, "/");
  EXPECT_EQ(v2->mount_point, "/sys/fs/cgroup/unified");

  const auto v1 = tally::detail::cgroup1_mount(hybrid_mountinfo, "cpu");
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->root, "/docker/4f2a");
  EXPECT_EQ(v1->mount_point, "/sys/fs/cgroup/cpu,cpuacct");

  // Blanks in a mount point are written as octal escapes.
  const auto escaped =
      tally::detail::cgroup2_mount("50 1 0:40 / /mnt/my\\040groups rw - cgroup2 none rw\n");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->mount_point, "/mnt/my groups");

  EXPECT_FALSE(tally::detail::cgroup1_mount(hybrid_mountinfo, "memory").has_value());
  EXPECT_FALSE(tally::detail::cgroup2_mount("not a mountinfo line\n").has_value());
  EXPECT_FALSE(tally::detail::cgroup2_mount("").has_value());
}

// A fixture file system: proc/self/cgroup, proc/self/mountinfo and the groups' files.
class cgroup_tree {
 public:
  cgroup_tree() : root_("tally-cgroups") {}

  void write(const std::string& relative, std::string_view text) const {
    const std::filesystem::path file = root_.path() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  void remove(const std::string& relative) const {
    std::filesystem::remove(root_.path() / relative);
  }
  [[nodiscard]] std::optional<std::size_t> limit() const { return cgroup_cpu_limit(root_.path()); }

 private:
  tally_tests::scratch_directory root_;
};

constexpr std::string_view unified_mountinfo =
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";

TEST(CgroupCpuLimit, OwnGroupOfCgroup2) {
  cgroup_tree tree;
  tree.write("proc/self/cgroup", "0::/app/worker\n");
  tree.write("proc/self/mountinfo", unified_mountinfo);
  tree.write("sys/fs/cgroup/app/worker/cpu.max", "150000 100000\n");
  EXPECT_EQ(tree.limit(), 2u);
}

TEST(CgroupCpuLimit, LowestLimitAboveTheGroupHolds) {
  cgroup_tree tree;
  tree.write("proc/self/cgroup", "0::/app/worker\n");
  tree.write("proc/self/mountinfo", unified_mountinfo);
  tree.write("sys/fs/cgroup/app/cpu.max", "100000 100000\n");
  tree.write("sys/fs/cgroup/app/worker/cpu.max", "max 100000\n");
  EXPECT_EQ(tree.limit(), 1u);

  tree.write("sys/fs/cgroup/app/cpu.max", "800000 100000\n");
  tree.write("sys/fs/cgroup/app/worker/cpu.max", "300000 100000\n");
  EXPECT_EQ(tree.limit(), 3u);
}

TEST(CgroupCpuLimit, NoLimitSet) {
  cgroup_tree tree;
  tree.write("proc/self/cgroup", "0::/app\n");
  tree.write("proc/self/mountinfo", unified_mountinfo);
  tree.write("sys/fs/cgroup/app/cpu.max", "max 100000\n");
  EXPECT_EQ(tree.limit(), no_limit);
  tree.write("sys/fs/cgroup/app/cpu.max", "garbage\n");
  EXPECT_EQ(tree.limit(), no_limit);
}

TEST(CgroupCpuLimit, MissingFilesAreNoLimit) {
  {
    cgroup_tree nothing;
    EXPECT_EQ(nothing.limit(), no_limit);
  }
  {
    cgroup_tree no_mountinfo;
    no_mountinfo.write("proc/self/cgroup", "0::/app\n");
    no_mountinfo.write("sys/fs/cgroup/app/cpu.max", "100000 100000\n");
    EXPECT_EQ(no_mountinfo.limit(), no_limit);
  }
  {
    cgroup_tree no_cpu_max;
    no_cpu_max.write("proc/self/cgroup", "0::/app\n");
    no_cpu_max.write("proc/self/mountinfo", unified_mountinfo);
    no_cpu_max.write("sys/fs/cgroup/app/cgroup.procs", "1\n");
    EXPECT_EQ(no_cpu_max.limit(), no_limit);
  }
}

// A container on cgroup v1: its group is the root of the mount it sees.
TEST(CgroupCpuLimit, ContainerOnCgroup1) {
  cgroup_tree tree;
  tree.write("proc/self/cgroup", hybrid_groups);
  tree.write("proc/self/mountinfo", hybrid_mountinfo);
  tree.write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "250000\n");
  tree.write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(tree.limit(), 3u);

  tree.write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  EXPECT_EQ(tree.limit(), no_limit);
  // A quota without its period is no limit.
  tree.write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "250000\n");
  tree.remove("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us");
  EXPECT_EQ(tree.limit(), no_limit);
}

// Both hierarchies mounted, each with a limit: the lower one counts.
TEST(CgroupCpuLimit, HybridTakesTheLowerLimit) {
  cgroup_tree tree;
  tree.write("proc/self/cgroup", hybrid_groups);
  tree.write("proc/self/mountinfo", hybrid_mountinfo);
  tree.write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "250000\n");
  tree.write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  tree.write("sys/fs/cgroup/unified/cpu.max", "150000 100000\n");
  EXPECT_EQ(tree.limit(), 2u);
}

// Narrows the calling thread's affinity mask for the scope of the object; sched_getaffinity
// reads the calling thread's mask, so the change is seen by the code under test.
class narrowed_affinity {
 public:
  explicit narrowed_affinity(const std::vector<std::size_t>& cpus) {
    CPU_ZERO(&saved_);
    saved_ok_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (const std::size_t cpu : cpus) CPU_SET(cpu, &narrow);
    applied_ = saved_ok_ && ::sched_setaffinity(0, sizeof narrow, &narrow) == 0;
  }
  ~narrowed_affinity() {
    if (applied_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  narrowed_affinity(const narrowed_affinity&) = delete;
  narrowed_affinity& operator=(const narrowed_affinity&) = delete;

  [[nodiscard]] bool applied() const { return applied_; }

 private:
  cpu_set_t saved_;
  bool saved_ok_ = false;
  bool applied_ = false;
};

// The CPUs of the calling thread's mask (the first CPU_SETSIZE of them).
std::vector<std::size_t> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<std::size_t> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE); ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

TEST(AvailableCpus, FollowsTheAffinityMask) {
  const std::vector<std::size_t> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(cpus_in_affinity_mask(), cpus.size());
  {
    const narrowed_affinity one({cpus.front()});
    ASSERT_TRUE(one.applied());
    EXPECT_EQ(cpus_in_affinity_mask(), 1u);
    EXPECT_EQ(available_cpus(), 1u);
  }
  if (cpus.size() >= 2) {
    const narrowed_affinity two({cpus[0], cpus[1]});
    ASSERT_TRUE(two.applied());
    EXPECT_EQ(cpus_in_affinity_mask(), 2u);
    // The machine's own quota may allow fewer.
    EXPECT_EQ(available_cpus(),
              std::min<std::size_t>(2, cgroup_cpu_limit("/").value_or(SIZE_MAX)));
  }
  EXPECT_EQ(cpus_in_affinity_mask(), cpus.size()) << "the mask was not restored";
}

}  // namespace
