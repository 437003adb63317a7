// The Stop hook's payload: the JSON object the agent host writes on kiv's standard input.
// Only two members matter to kiv; everything else the host sends is ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kiv/result.hpp"

namespace kiv {

// More than this many bytes on standard input is refused instead of read to the end.
inline constexpr std::size_t max_payload_bytes = 1024 * 1024;

struct hook_payload {
  std::optional<std::string> session_id;  // absent, or present and a string (maybe empty)
  bool stop_hook_active = false;          // true while the host re-runs hooks after a block
};

enum class payload_errc {
  empty,       // no bytes at all
  too_large,   // more than max_payload_bytes
  not_json,    // not a JSON text (includes invalid UTF-8)
  not_object,  // valid JSON, but not an object
  bad_type,    // a known member of the wrong JSON type
};

struct payload_error {
  payload_errc code;
  std::string detail;  // parser message or the offending member's name

  [[nodiscard]] std::string message() const;
};

// Parses a whole payload. `session_id` must be a string and `stop_hook_active` a boolean
// when present; JSON null counts as absent.
result<hook_payload, payload_error> parse_payload(std::string_view text);

}  // namespace kiv
