// The C and C++ standard streams of a worker, put back between cases without a system call
// where nothing changed: error and end-of-file states cleared (a full disk leaves std::cout
// failed, and every later case's output would be lost), standard input's buffer emptied and
// its replacement (freopen) noticed by the buffer the worker gave it, and a closed stdout or
// stderr FILE noticed (the worker then ends after its case). For glibc and musl (stdio_ext.h); standard_streams.posix.cpp.
#pragma once

namespace tally::detail {

// What settle_standard_streams found.
struct stream_trouble {
  bool output_failed = false;  // stdout, stderr, cout, cerr or clog had failed (cleared now)
  bool input_replaced = false; // stdin was reopened, closed or given another buffer
  bool stream_closed = false;  // fclose of stdin, stdout or stderr: cannot be mended
};

// Gives stdin a buffer of the worker's own, the mark that settle_standard_streams checks.
// Call once in a worker, before its first case, with descriptor 0 on /dev/null.
void mark_standard_input() noexcept;

// After each case: clears the error states of the output streams, reports a replaced standard
// input (descriptor 0 is then /dev/null again and stdin marked anew), and whether a standard
// output stream was closed. No system call unless stdin was replaced.
stream_trouble settle_standard_streams() noexcept;

}  // namespace tally::detail
