// Fuzzes the hook payload parser: any bytes on stdin must yield a payload or an error with
// a message, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kiv/payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kiv::parse_payload(text);
  if (!parsed) (void)parsed.error().message();
  return 0;
}
