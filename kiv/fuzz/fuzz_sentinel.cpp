// Fuzzes the sentinel parser: any file content must yield a version or an error, and an
// accepted version must survive a render-and-parse round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv/sentinel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kiv::parse_sentinel(text);
  if (!parsed) {
    (void)parsed.error().message();
    return 0;
  }
  const auto again = kiv::parse_sentinel(kiv::render_sentinel(kiv::to_string(*parsed)));
  if (!again || kiv::to_string(*again) != kiv::to_string(*parsed)) std::abort();
  return 0;
}
