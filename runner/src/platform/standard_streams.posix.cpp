// POSIX implementation of the standard streams' upkeep, with the stdio_ext.h functions glibc
// and musl share (__fbufsize, __fpurge): a FILE's buffer size is read from memory, and
// freopen or fclose of stdin gives up the buffer the worker set, so its size tells.
#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace tally::detail {
namespace {

// An odd size no library picks for itself (they take the block size or BUFSIZ).
constexpr std::size_t input_buffer_size = 509;
char input_buffer[input_buffer_size];

bool clear_stream(std::ios& stream) {
  if (stream.good()) return false;
  stream.clear();
  return true;
}

}  // namespace

void mark_standard_input() noexcept {
  std::setvbuf(stdin, input_buffer, _IOFBF, input_buffer_size);
}

stream_trouble settle_standard_streams() noexcept {
  stream_trouble trouble;
  // A closed standard FILE has no descriptor any more (glibc and musl keep the three
  // standard FILE objects, so asking is safe).
  trouble.stream_closed = ::fileno(stdout) < 0 || ::fileno(stderr) < 0 || ::fileno(stdin) < 0;
  if (trouble.stream_closed) return trouble;  // the worker ends after this case
  trouble.output_failed = std::ferror(stdout) != 0 || std::ferror(stderr) != 0;
  std::clearerr(stdout);
  std::clearerr(stderr);
  // Evaluated apart: each state must be cleared.
  const bool out = clear_stream(std::cout);
  const bool err = clear_stream(std::cerr);
  const bool log = clear_stream(std::clog);
  trouble.output_failed = trouble.output_failed || out || err || log;

  if (::__fbufsize(stdin) != input_buffer_size || ::fileno(stdin) != STDIN_FILENO) {
    trouble.input_replaced = true;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0 && null != STDIN_FILENO) {
      ::dup2(null, STDIN_FILENO);  // clears close-on-exec: inheritable, like the first
      ::close(null);
    } else if (null == STDIN_FILENO) {
      ::fcntl(null, F_SETFD, 0);
    }
    ::__fpurge(stdin);
    mark_standard_input();
  }
  std::clearerr(stdin);
  return trouble;
}

}  // namespace tally::detail
