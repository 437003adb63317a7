// A case once it has ended: its verdict, how it ended, its time, benchmark figures and
// captured output. The engine produces one per started case; the reports render it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/case_end.hpp"
#include "tally/bench.hpp"
#include "tally/case.hpp"

namespace tally::detail {

enum class verdict : std::uint8_t {
  ok,
  failed,     // `end` says how
  ignored,
  too_slow,   // passed, but at or past its critical time under --ensure-time
  measured,   // a benchmark that ran under --bench
};

struct completed_case {
  const CaseDescriptor* descriptor = nullptr;
  verdict result = verdict::ok;
  case_end end;
  std::string output;  // what the case wrote, when captured, with "note: TEXT" last
  std::chrono::nanoseconds elapsed{0};
  bench_summary bench{};
};

[[nodiscard]] constexpr bool counts_as_failure(verdict v) noexcept {
  return v == verdict::failed || v == verdict::too_slow;
}

// The reason an ignored case shows: the one its skip gave at run time, else its attribute's.
[[nodiscard]] inline std::optional<std::string_view> ignore_reason_of(
    const completed_case& done) noexcept {
  if (done.end.kind == case_end::how::skipped) return std::string_view(done.end.text);
  return done.descriptor->ignore_reason;
}

}  // namespace tally::detail
