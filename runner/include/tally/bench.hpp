// Benchmarks: a TALLY_BENCH function receives a `bencher` and hands it the routine to time.
// With --bench the routine is run many times and its time per iteration reported; otherwise
// it runs once, so every benchmark also works as a quick test of the code it measures.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace tally {

// Keeps the compiler from optimising `value` (and the work that produced it) away.
template <class T>
inline void black_box(T&& value) noexcept {
  asm volatile("" : : "r"(&value) : "memory");
}

// What a measured benchmark yields: nanoseconds per iteration, median and spread (the range
// of the samples after the most extreme 5% on each side are clamped), and throughput when
// the benchmark declared the bytes one iteration processes.
struct bench_summary {
  double median_ns = 0;
  double deviation_ns = 0;
  std::uint64_t mib_per_second = 0;  // 0 when no byte count was given
};

class bencher {
 public:
  enum class mode : std::uint8_t { once, measure };

  explicit bencher(mode how) noexcept : mode_(how) {}

  // Runs `routine` (no arguments; any result is kept alive through black_box) once, or
  // repeatedly while measuring. Call at most once per benchmark; a later call replaces the
  // earlier measurement.
  template <class Routine>
  void iter(Routine&& routine) {
    if (mode_ == mode::once) {
      run_one(routine);
      return;
    }
    measure(
        [](void* erased, std::uint64_t count) {
          auto& body = *static_cast<std::remove_reference_t<Routine>*>(erased);
          for (std::uint64_t i = 0; i < count; ++i) run_one(body);
        },
        static_cast<void*>(&routine));
  }

  // The bytes one iteration processes, for the MiB/s figure.
  void set_bytes(std::uint64_t bytes) noexcept { bytes_ = bytes; }

  [[nodiscard]] const bench_summary& summary() const noexcept { return summary_; }

 private:
  template <class Routine>
  static void run_one(Routine& routine) {
    if constexpr (std::is_void_v<decltype(routine())>) {
      routine();
    } else {
      black_box(routine());
    }
  }

  // Times `run(routine, n)` for growing n until the samples settle (or about a second passes), then
  // fills summary_. Not a template, so the statistics live in the library.
  void measure(void (*run)(void*, std::uint64_t), void* routine);

  mode mode_;
  std::uint64_t bytes_ = 0;
  bench_summary summary_{};
};

}  // namespace tally
