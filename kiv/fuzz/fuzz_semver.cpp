// Fuzzes the semver parser: no input may crash it, and every accepted version must print
// back as the same text and compare equal to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kiv::parse_semver(text);
  if (!parsed) {
    (void)parsed.error().message();
    return 0;
  }
  if (kiv::to_string(*parsed) != text) std::abort();
  if (kiv::compare(*parsed, *parsed) != 0) std::abort();
  // Splitting the input in two gives a second version to check antisymmetry against.
  const auto other = kiv::parse_semver(text.substr(0, size / 2));
  if (other) {
    const auto ab = kiv::compare(*parsed, *other);
    const auto ba = kiv::compare(*other, *parsed);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  }
  return 0;
}
