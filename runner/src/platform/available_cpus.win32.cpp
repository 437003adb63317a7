// Windows implementation of the processor count: the processors of every group the process
// may run on.
#include "platform/available_cpus.hpp"

#include <algorithm>

#include "platform/win32_text.hpp"

namespace tally::detail {

std::optional<std::size_t> cpus_in_affinity_mask() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0 || process == 0) {
    return std::nullopt;
  }
  std::size_t count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

std::size_t available_cpus() {
  const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  const std::size_t cpus = cpus_in_affinity_mask().value_or(all);
  return std::max<std::size_t>(1, cpus);
}

}  // namespace tally::detail
