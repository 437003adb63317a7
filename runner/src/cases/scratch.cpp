// tally::scratch_dir()'s lookup of the running case's directory: made and remembered by the
// case's resources, settled at the case's end (execute/case_rules.cpp).
#include "tally/scratch.hpp"

#include "case/case_resources.hpp"

namespace tally::detail {

scratch_dir_result case_scratch_dir() {
  case_resources* resources = current_resources();
  if (resources == nullptr) {
    return {{},
            "tally::scratch_dir() was called outside a case (in-process, on a thread that runs "
            "no case)"};
  }
  auto made = resources->scratch_dir();
  if (!made) return {{}, std::move(made.error())};
  return {std::move(*made), {}};
}

}  // namespace tally::detail
