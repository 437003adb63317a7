// What the report's console asks of the descriptor it writes to: whether it is a regular file,
// a write that never blocks on a descriptor left non-blocking, and a wait until it takes more,
// also while a signal may come. POSIX: output_descriptor.posix.cpp; Windows, where the C
// runtime's descriptors always block: output_descriptor.win32.cpp.
#pragma once

#include <cstddef>

#include "platform/expected.hpp"

namespace tally::detail {

// Whether `fd` is open on a regular file (which takes every write whole).
bool is_regular_file(int fd) noexcept;

// Writes at most `size` bytes of `data` in one write, retried when a signal interrupts it:
// the number written, 0 when a non-blocking descriptor takes nothing now, or the errno (EIO
// for a write that took nothing and said nothing).
expected<std::size_t, int> write_once(int fd, const char* data, std::size_t size) noexcept;

// The most bytes a pipe takes whole in one write.
std::size_t pipe_piece() noexcept;

// Whether `fd` takes more now; with `wait`, waits until it does. The errno when the wait fails
// (not for an interruption, which answers false).
expected<bool, int> takes_more(int fd, bool wait) noexcept;

struct output_or_signal {
  bool output = false;  // the output descriptor takes more (or has failed: a write tells)
  bool signal = false;  // the signal descriptor has something to read
};

// Waits until `output_fd` takes more or `signal_fd` can be read: nothing is set when the wait
// was interrupted; the errno when it failed.
expected<output_or_signal, int> wait_output_or_signal(int output_fd, int signal_fd) noexcept;

}  // namespace tally::detail
