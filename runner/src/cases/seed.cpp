// tally::seed(): the run's seed, recorded in the running case's resources so that a failure
// of the case names it.
#include "tally/seed.hpp"

#include <atomic>

#include "case/case_resources.hpp"
#include "cases/run_seed.hpp"

namespace tally {
namespace detail {
namespace {

std::atomic<std::uint64_t> the_seed{0};

}  // namespace

void set_run_seed(std::uint64_t seed) noexcept { the_seed.store(seed); }

}  // namespace detail

std::uint64_t seed() noexcept {
  const std::uint64_t value = detail::the_seed.load();
  if (detail::case_resources* resources = detail::current_resources()) {
    try {
      resources->note_seed(value);
    } catch (...) {
      // A lock that cannot be taken: the seed is still the seed, only not named on failure.
    }
  }
  return value;
}

}  // namespace tally
