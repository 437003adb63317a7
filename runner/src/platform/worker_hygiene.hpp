// What a worker process does to itself so that the cases it runs can neither reach the
// runner's descriptors nor outlive the run, and what the supervisor uses to end what cases
// left behind: descriptors kept, moved and closed, standard input from /dev/null, a lost
// channel reopened through /proc, child processes listed, reaped and ended, and a worker's
// whole group ended when its supervisor dies. Linux only; worker_hygiene.posix.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <system_error>
#include <vector>

#include "platform/expected.hpp"
#include "platform/process.hpp"

namespace tally::detail {

// ---- Descriptors ----

// The descriptors open in this process now, ascending. Taken when a run starts, before the
// runner opens any descriptor of its own, it names the program's own descriptors: the ones a
// worker keeps (the runner's are all close-on-exec and opened later, so they are not in it).
// Reads /proc/self/fd; without /proc, asks each number below the descriptor limit (at most
// 65536 of them). Allocates; throws std::bad_alloc only.
std::vector<int> program_descriptors();

// Closes every descriptor not in `keep` (any order; duplicates and negative numbers are
// ignored). close_range over each gap; where the kernel lacks it, closes what /proc/self/fd
// lists. Precondition: no other thread runs, since a descriptor in use elsewhere would be
// closed under it (a freshly forked worker). Allocates a sorted copy of `keep`.
std::error_code close_descriptors_except(std::span<const int> keep);

// Moves `fd` to the lowest free number not below `at_least`, close-on-exec, and closes `fd`.
// Returns the new number. A case that writes to a small number it never opened (3 to 20,
// say) then hits nothing of the runner's. Under a descriptor limit (RLIMIT_NOFILE) at or
// below `at_least`, to the highest free number below the limit instead, so descriptors moved
// one after the other take the limit's top numbers, descending. Fails (EMFILE) when no free
// number above `fd` is left; on failure `fd` is left open as it was.
expected<int, std::error_code> move_descriptor_high(int fd, int at_least) noexcept;

// Descriptor 0 becomes /dev/null opened read-only and inheritable, so no case reads the
// terminal or the user's input (a read returns end of file at once).
std::error_code stdin_from_null() noexcept;

// The identity (device and inode) of what `fd` refers to, for descriptor_is later.
expected<struct stat, std::error_code> descriptor_identity(int fd) noexcept;

// Whether `fd` is open and refers to the object `identity` was taken from (same device and
// inode). One fstat: cheap enough to ask after every case.
bool descriptor_is(int fd, const struct stat& identity) noexcept;

// Opens anew, through /proc/<parent>/fd/<parent_fd>, what the parent's descriptor refers
// to, close-on-exec added to `flags`. For a worker whose case closed every descriptor: the
// supervisor still holds its end of the channel. What works (checked by the unit tests):
//  - a pipe: opening the parent's read end with O_WRONLY gives a new write end of the same
//    pipe (as for a FIFO, opening for writing needs a reader, which the parent is; with
//    O_NONBLOCK it fails with ENXIO instead of waiting when there is none);
//  - a regular file, even one without a name (O_TMPFILE, the capture file);
//  - not a socket (unix or other): the kernel refuses with ENXIO.
// Needs the right to inspect the parent (same user and the parent dumpable; a ptrace
// restriction such as Yama's does not apply to this check). Check the result with
// descriptor_is against an identity taken before: the parent may have reused the number.
expected<unique_fd, std::error_code> reopen_parent_descriptor(pid_t parent, int parent_fd,
                                                                   int flags) noexcept;

// ---- Child processes ----

// Makes this process (or stops it being) a subreaper: orphaned descendants are reparented
// to it rather than to init, so what a case started and left behind stays within reach.
std::error_code set_child_subreaper(bool on) noexcept;

// Reaps every child that has ended, without waiting; returns how many. Reaps any child, so
// a supervisor calls it only once its workers are reaped, or their statuses are lost.
std::size_t reap_exited_children() noexcept;

// Whether a child of this process is still running. Children that have ended are reaped on
// the way (the same caution as reap_exited_children). One waitid when there are no children
// or none has ended.
bool has_live_children() noexcept;

// The process ids of this process's children (those of every thread, running or ended but
// not yet reaped), from /proc/self/task/*/children; where the kernel does not offer that
// file, from the parent field of every /proc/<pid>/stat (slower). Allocates.
std::vector<pid_t> child_processes();

// Sends SIGKILL to each child and to the process group it leads, if it leads one, and reaps
// them; repeats while new children appear (orphans of the ended ones come to a subreaper),
// for at most `patience`. Returns how many children were ended. For the supervisor's sweep at
// the end of a run; it ends workers still running too.
std::size_t end_child_processes(std::chrono::milliseconds patience = std::chrono::seconds(2));

// ---- The end of the parent ----

// The signal the kernel sends a worker when its supervisor dies: SIGRTMAX - 1. A real-time
// signal because cases and the libraries they use rarely touch those, and not SIGRTMAX, which
// debugging tools tend to take for themselves.
int parent_death_signal() noexcept;

// Arranges that when `parent` (the supervisor, which forked this process) dies, this process
// kills with SIGKILL: each of its direct children and the group each of them leads, again
// for the orphans that then come to it (make it a subreaper first), then its own process
// group, itself included. Uses PR_SET_PDEATHSIG with parent_death_signal() and an
// async-signal-safe handler. When the parent has already died (before the request could be
// made), does all that at once and does not return. The handler stays installed only as long
// as no case replaces it: a signal_baseline recorded after this call puts it back.
std::error_code end_group_when_parent_dies(pid_t parent) noexcept;

// Whether what end_group_when_parent_dies arranged still holds: the kernel still sends
// parent_death_signal() (a case may have cleared it with prctl, or changed credentials) and
// its handler is still the one installed (a case may have taken the signal). Two system calls.
bool parent_death_armed() noexcept;

}  // namespace tally::detail
