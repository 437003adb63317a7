// A re-executed worker finds its place in the run: it plans what its supervisor planned,
// from the same command line and environment and with the same seeds, and takes the phase,
// slot and descriptors its marker names.
#include "cli/worker_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cases/run_seed.hpp"
#include "cli/planning.hpp"
#include "execute/case_rules.hpp"
#include "execute/driver.hpp"
#include "execute/worker.hpp"
#include "execute/worker_start.hpp"
#include "platform/process.hpp"

namespace tally::detail {
namespace {

[[noreturn]] void refuse_as_worker(std::string_view reason) {
  std::fputs(fmt::format("error: tally worker: {}\n", reason).c_str(), stderr);
  std::fflush(stderr);
  ::_exit(101);
}

}  // namespace

void run_as_worker(std::string_view marker, const options& settings, const environment& env,
                   case_table cases, std::string_view program) {
  const auto ticket = read_ticket(marker);
  // Neither the cases nor the processes they start are workers.
  ::unsetenv(std::string(worker_marker).c_str());
  if (!ticket) refuse_as_worker(ticket.error());
  // The handed descriptors were made inheritable for this process alone.
  for (const int fd :
       {ticket->channel_fd, ticket->capture_fd, ticket->shared_fd, ticket->assignment_fd}) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  auto planned =
      plan_run(settings, env, cases, program, run_seeds{ticket->shuffle_seed, ticket->case_seed});
  if (!planned) refuse_as_worker(planned.error());
  set_run_seed(planned->case_seed);
  const run_plan& plan = planned->plan;
  const std::vector<selected_case>& selected = ticket->phase == 0 ? plan.tests : plan.benchmarks;
  if (selected.size() != ticket->case_count || digest_of(selected) != ticket->case_digest) {
    refuse_as_worker(fmt::format(
        "the program, started again, selected other cases than the run it works for ({} "
        "where the run has {}, or in another order): its cases must not depend on anything "
        "but its command line and environment",
        selected.size(), ticket->case_count));
  }
  const phase cases_of_phase{selected, case_rules(plan, ticket->phase == 1), 1, ticket->phase};

  constexpr std::size_t claim_size = sizeof(std::atomic<std::uint64_t>);
  const std::size_t slot_count =
      ticket->shared_size < sizeof(phase_shared) ? 0
                                                 : (ticket->shared_size - sizeof(phase_shared)) / claim_size;
  // A spare is told its slot later, and checks it then.
  if (ticket->assignment_fd < 0 && ticket->slot >= slot_count) {
    refuse_as_worker("the shared memory is smaller than its slot");
  }
  try {
    // Never unmapped: the worker ends the process.
    const shared_memory memory =
        shared_memory::attach(ticket->shared_fd, ticket->shared_size);
    auto* base = static_cast<std::byte*>(memory.data());
    auto* claims = reinterpret_cast<std::atomic<std::uint64_t>*>(base + sizeof(phase_shared));
    worker_setup setup;
    setup.cases = &cases_of_phase;
    setup.shared = reinterpret_cast<phase_shared*>(base);
    setup.claimed = claims + (ticket->assignment_fd < 0 ? ticket->slot : 0);
    setup.first = ticket->first;
    setup.thread_number = ticket->thread_number;
    setup.assignment_fd = ticket->assignment_fd;
    setup.claims = claims;
    setup.slot_count = slot_count;
    setup.warden_watches = ticket->warden;
    setup.channel_fd = ticket->channel_fd;
    setup.capture_fd = ticket->capture_fd;
    setup.supervisor_pid = ticket->supervisor_pid;
    setup.supervisor_channel_fd = ticket->supervisor_channel_fd;
    setup.close_inherited = false;
    worker_main(setup);
  } catch (const std::system_error& error) {
    refuse_as_worker(error.what());
  }
}

}  // namespace tally::detail
