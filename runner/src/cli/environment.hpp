// The environment variables the runner reads, taken once at the start of a run. Cases may
// change the process environment while they run (under their own lock), so the runner never
// calls getenv once case threads exist; it consults this snapshot instead.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tally::detail {

class environment {
 public:
  // The runner's variables as the process holds them now. Call before any case thread starts.
  static environment from_process();

  // An environment holding exactly `values`, for tests.
  explicit environment(std::map<std::string, std::string, std::less<>> values = {})
      : values_(std::move(values)) {}

  // The value of `name`, or nothing when it is unset.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;

  // True when `name` is set to anything but "0" (an empty value counts as set).
  [[nodiscard]] bool flag(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace tally::detail
