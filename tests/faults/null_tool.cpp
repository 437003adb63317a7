// null_tool: the do-nothing tool of the suite benchmark. It reads its payload to the end, as a
// hook does, and exits 0 without writing anything, so a suite run against it costs only the
// suite's own work and the unavoidable process starts.
#include <unistd.h>

int main() {
  char buffer[4096];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
