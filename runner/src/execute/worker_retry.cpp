// Worker starts retried with a back-off, and the fault injection of the test hook.
#include "execute/worker_retry.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace tally::detail {
namespace {

// The loop in start_with_retry takes its bound from this array's size: three pauses mean four
// attempts, and another entry would add both a pause and an attempt.
constexpr std::chrono::milliseconds pauses[] = {std::chrono::milliseconds(10),
                                                std::chrono::milliseconds(40),
                                                std::chrono::milliseconds(150)};

std::optional<std::uint64_t> parse_count(std::string_view text) {
  // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the multiplication
  // below cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool injected(const worker_start_faults* faults, std::uint64_t attempt) {
  // Both ends are inclusive; without a last attempt, each one from the first onwards fails.
  return faults != nullptr && attempt >= faults->first &&
         (!faults->last || attempt <= *faults->last);
}

}  // namespace

expected<worker_start_faults, std::string> parse_worker_start_faults(std::string_view text) {
  // Without a dash, `npos` makes the first substring the whole text. "3-" is refused because its
  // second part is empty.
  const auto dash = text.find('-');
  const auto first = parse_count(text.substr(0, dash));
  std::optional<std::uint64_t> last;
  if (dash != std::string_view::npos) last = parse_count(text.substr(dash + 1));
  if (!first || *first == 0 || (dash != std::string_view::npos && (!last || *last < *first))) {
    return unexpected(fmt::format(
        "TALLY_FAIL_WORKER_START is `{}`, should be N or N-M with 1 <= N <= M.", text));
  }
  return worker_start_faults{*first, last};
}

std::string no_worker_text(std::string_view reason) {
  return fmt::format("the runner could not start a worker for the case: {}", reason);
}

expected<void, std::string> start_with_retry(const std::function<void()>& attempt,
                                                  const worker_start_faults* faults,
                                                  std::uint64_t& attempts_made) {
  std::string reason;
  for (std::size_t round = 0;; ++round) {
    try {
      // The counter belongs to the caller and goes up before the comparison, even when `faults` is
      // null, so attempts are numbered from 1 across calls.
      if (injected(faults, ++attempts_made)) {
        // Thrown inside the try block, so an injected failure takes the same back-off path as a
        // real one.
        throw supervision_error(EAGAIN, std::generic_category(), "fork of a worker");
      }
      attempt();
      return {};
    } catch (const supervision_error& error) {
      reason = error.what();
    }
    // Tested before sleeping: the last failure returns without a pause, and `round` stays a valid
    // index into `pauses`.
    if (round == std::size(pauses)) return unexpected(std::move(reason));
    std::this_thread::sleep_for(pauses[round]);
  }
}

}  // namespace tally::detail
