// null_tool: the do-nothing tool of the suite benchmark. It reads its payload to the end, as a
// hook does, and exits 0 without writing anything, so a suite run against it costs only the
// suite's own work and the unavoidable process starts. With KIV_FAULT_STAMPS set (only in the
// benchmark's calibration run) it appends one line per run, so the benchmark can count runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

int main() {
  char buffer[4096];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  if (const char* stamps = std::getenv("KIV_FAULT_STAMPS")) {
    const int fd = ::open(stamps, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(fd, "run\n", 4);
      ::close(fd);
    }
  }
  return 0;
}
