// The supervised engine on Windows, which is not written yet: workers there are the program
// started anew in a job object (CreateProcess), with their own channel and capture. Until it
// comes, every run runs in-process (run.cpp asks supervised_engine_available), and what only
// the engine uses answers that it is missing.
#include <cstdio>
#include <cstdlib>

#include "cli/worker_entry.hpp"
#include "execute/supervisor.hpp"
#include "platform/program_image.hpp"
#include "platform/worker_hygiene.hpp"

namespace tally::detail {

bool supervised_engine_available() noexcept { return false; }

std::unique_ptr<case_strategy> make_supervised_strategy(
    bool /*capture*/, std::optional<std::chrono::seconds> /*case_timeout*/,
    std::vector<int> /*program_descriptors*/, signal_watch& /*signals*/,
    worker_start_plan /*start*/, const std::optional<worker_start_faults>& /*faults*/) {
  throw supervision_error(std::make_error_code(std::errc::function_not_supported),
                          "this system has no worker processes yet");
}

[[noreturn]] void run_as_worker(std::string_view /*marker*/, const options& /*settings*/,
                                const environment& /*env*/, case_table /*cases*/,
                                std::string_view /*program*/) {
  std::fputs("error: tally worker: this system starts no worker processes yet\n", stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

// The program's descriptors are the workers' concern.
std::vector<int> program_descriptors() { return {}; }

std::optional<std::size_t> running_threads() noexcept { return std::nullopt; }

}  // namespace tally::detail
