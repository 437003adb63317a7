// How many CPUs this process may run on: the CPUs of its affinity mask (`taskset`, a
// container's cpuset), limited further by the CPU time its control groups allow (a
// container's CPU quota). The default number of workers of a run. The POSIX implementation
// is available_cpus.posix.cpp.
#pragma once

#include <cstddef>
#include <optional>

namespace tally::detail {

// The number of CPUs in this process's affinity mask; nothing where the system cannot tell.
std::optional<std::size_t> cpus_in_affinity_mask();

// The CPUs this process may use: the affinity mask's (else the processors the system
// reports), at most as many as a cgroup CPU quota allows, rounded up; at least 1.
std::size_t available_cpus();

}  // namespace tally::detail
