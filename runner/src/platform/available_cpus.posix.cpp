// The CPUs a run may use, on POSIX systems: the affinity mask where the system has one
// (Linux's sched_getaffinity), the online processors otherwise, then the cgroup quota.
#include "platform/available_cpus.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/cgroup_cpu_limit.hpp"

namespace tally::detail {

std::optional<std::size_t> cpus_in_affinity_mask() {
#if defined(CPU_ALLOC) && defined(CPU_COUNT_S)
  struct cpu_set_deleter {
    void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
  };
  // The kernel refuses (EINVAL) a mask smaller than its own CPU limit, so a machine with more
  // CPUs than the first guess gets a mask twice as large until one fits.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 22); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, cpu_set_deleter> set(CPU_ALLOC(cpus));
    if (!set) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (::sched_getaffinity(0, size, set.get()) == 0) {
      return static_cast<std::size_t>(CPU_COUNT_S(size, set.get()));
    }
    if (errno != EINVAL) return std::nullopt;
  }
#endif
  return std::nullopt;
}

std::size_t available_cpus() {
  std::size_t cpus = 1;
  if (const auto in_mask = cpus_in_affinity_mask(); in_mask && *in_mask > 0) {
    cpus = *in_mask;
  } else if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0) {
    cpus = static_cast<std::size_t>(online);
  }
  if (const auto limit = cgroup_cpu_limit("/")) cpus = std::min(cpus, *limit);
  return std::max<std::size_t>(cpus, 1);
}

}  // namespace tally::detail
