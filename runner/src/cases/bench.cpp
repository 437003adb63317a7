// Benchmark measurement: calibration of the iteration count, sampling, and the statistics
// that make a noisy machine's figures usable (clamping the extreme 5% of samples each side).
#include "tally/bench.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tally {
namespace {

using clock_type = std::chrono::steady_clock;

double elapsed_ns(void (*run)(void*, std::uint64_t), void* routine, std::uint64_t count) {
  const auto start = clock_type::now();
  run(routine, count);
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start).count());
}

double percentile(const std::vector<double>& sorted, double fraction) {
  const double rank = fraction * static_cast<double>(sorted.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(rank));
  const auto high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (rank - static_cast<double>(low));
}

// Clamps the samples to their 5th and 95th percentiles, in place; returns them sorted.
void winsorize(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  const double low = percentile(samples, 0.05);
  const double high = percentile(samples, 0.95);
  for (double& s : samples) s = std::clamp(s, low, high);
}

}  // namespace

void bencher::measure(void (*run)(void*, std::uint64_t), void* routine) {
  constexpr std::size_t samples_per_round = 50;
  constexpr double sample_target_ns = 1e6;  // about a millisecond per sample
  constexpr auto budget = std::chrono::seconds(1);

  const auto started = clock_type::now();
  const double single = std::max(elapsed_ns(run, routine, 1), 1.0);
  auto count = static_cast<std::uint64_t>(std::max(1.0, sample_target_ns / single));

  std::vector<double> samples(samples_per_round);
  for (;;) {
    for (double& s : samples) s = elapsed_ns(run, routine, count) / static_cast<double>(count);
    winsorize(samples);
    const double median = percentile(samples, 0.5);
    summary_.median_ns = median;
    summary_.deviation_ns = samples.back() - samples.front();
    // Settled when the middle half of the samples lies within 3% of the median.
    const double spread = percentile(samples, 0.75) - percentile(samples, 0.25);
    if (median <= 0 || spread / median <= 0.03 || clock_type::now() - started > budget) break;
    count *= 2;
  }
  if (bytes_ != 0 && summary_.median_ns > 0) {
    const double per_second = static_cast<double>(bytes_) * 1e9 / summary_.median_ns;
    summary_.mib_per_second = static_cast<std::uint64_t>(per_second / (1024.0 * 1024.0));
  }
}

}  // namespace tally
