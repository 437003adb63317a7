// The last-seen sentinel: a small JSON file in the home that records the version the user
// last saw, {"version":"X"}. Parsing and rendering live here; reading and writing the file
// go through file_read and atomic_file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kiv/result.hpp"
#include "kiv/semver.hpp"

namespace kiv {

inline constexpr std::string_view sentinel_file_name = "last-seen-version.json";

// A sentinel larger than this is not one kiv wrote; it is treated as unreadable.
inline constexpr std::size_t max_sentinel_bytes = 4096;

enum class sentinel_errc {
  not_json,         // not a JSON text (includes invalid UTF-8)
  not_object,       // JSON, but not an object
  missing_version,  // no "version" member
  not_a_string,     // "version" is not a string
  bad_version,      // "version" is a string but not a semantic version
};

struct sentinel_error {
  sentinel_errc code;
  std::string detail;

  [[nodiscard]] std::string message() const;
};

// Parses a sentinel's whole content into the version it records.
result<semver, sentinel_error> parse_sentinel(std::string_view text);

// The exact bytes kiv writes: {"version":"X"}, compact, no line break. `version` must be a
// valid semver text, which never needs JSON escaping.
std::string render_sentinel(std::string_view version);

}  // namespace kiv
