// Exit expectations on Windows. They run a piece of the program in a process of its own, and
// there that process is the program started anew, which comes with the Windows engine; until
// then the expectation fails and says why.
#include "platform/child_process.hpp"

namespace tally::detail {

expected<child_outcome, std::string> run_in_child(void (*/*body*/)(int, void*),
                                                  void* /*body_context*/,
                                                  std::size_t /*bound*/) {
  return unexpected(std::string(
      "this system cannot run a piece of the program in a process of its own yet"));
}

}  // namespace tally::detail
