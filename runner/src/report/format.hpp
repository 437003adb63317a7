// The report forms a run can be shown in.
#pragma once

#include <cstdint>

namespace tally::detail {

enum class output_format : std::uint8_t { pretty, terse, json, junit };

}  // namespace tally::detail
