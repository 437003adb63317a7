// Starting, reading, watching and ending one worker process.
#include "execute/worker_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tally::detail {

worker_process worker_process::start(std::size_t case_count, bool capture,
                                     const std::function<int(const descriptors&)>& launch) {
  pipe_ends ends = make_pipe();
  unique_fd capture_file = capture ? make_capture_file() : unique_fd();
  const descriptors given{ends.write.get(), ends.read.get(), capture_file.get()};
  const int pid = launch(given);
  return worker_process(pid, std::move(ends), std::move(capture_file), case_count);
}

worker_process::worker_process(worker_process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      channel_(std::move(other.channel_)),
      channel_writer_(std::move(other.channel_writer_)),
      capture_(std::move(other.capture_)),
      reader_(std::move(other.reader_)) {}

worker_process& worker_process::operator=(worker_process&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    channel_ = std::move(other.channel_);
    channel_writer_ = std::move(other.channel_writer_);
    capture_ = std::move(other.capture_);
    reader_ = std::move(other.reader_);
  }
  return *this;
}

worker_process::~worker_process() { end(); }

void worker_process::end() noexcept {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void worker_process::read_channel() {
  if (!channel_) return;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(channel_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more for now (an end cannot come: a writer is held here)
    reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) < sizeof buffer) return;
  }
}

void worker_process::signal_group(int signal) const noexcept {
  if (pid_ > 0) ::kill(-pid_, signal);
}

std::optional<worker_change> worker_process::poll_change(bool report_stops) noexcept {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, report_stops ? WNOHANG | WUNTRACED : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  const int pid = std::exchange(pid_, -1);
  ::kill(-pid, SIGKILL);  // whatever its cases started, in its group
  if (got < 0) return worker_change{worker_change::how::exited, 0};  // reaped elsewhere
  if (WIFSTOPPED(status)) {
    // A stopped worker would hold its case for ever: it is ended like one that died. The
    // SIGKILL above ends a stopped process too; reap it.
    const int stop_signal = WSTOPSIG(status);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return worker_change{worker_change::how::stopped, stop_signal};
  }
  if (WIFSIGNALED(status)) return worker_change{worker_change::how::signalled, WTERMSIG(status)};
  return worker_change{worker_change::how::exited, WEXITSTATUS(status)};
}

}  // namespace tally::detail
