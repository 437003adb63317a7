// run_captured: the exchange with a tool child. One poll() loop feeds the payload and drains
// both output pipes at once, so a child that fills one pipe while the suite writes another
// never blocks the exchange; the child's end shows up in the same loop through its pidfd.
#include "version_changelog/run_captured.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include "child_process.hpp"
#include "tally/debug.hpp"
#include "tally/print.hpp"
#include "version_changelog/text.hpp"

namespace version_changelog {
namespace {

using clock = std::chrono::steady_clock;

// Without a pidfd the loop wakes this often to ask whether the child has ended.
constexpr std::chrono::milliseconds reap_poll_interval{10};
// The largest time limit accepted, a day: anything above is surely a typo.
constexpr long max_time_limit_seconds = 86400;

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

std::string describe_bytes(std::size_t bytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  constexpr std::size_t kib = std::size_t{1} << 10;
  if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
  if (bytes >= kib && bytes % kib == 0) return fmt::format("{} KiB", bytes / kib);
  return fmt::format("{} bytes", bytes);
}

// Reads what is available on `fd` into `sink`, closing `fd` once the stream has ended or
// failed; a stream that fails to read counts as empty. Holds at most `limit` bytes: returns
// false, with `sink` full to the limit, when the stream brought more.
bool drain(unique_fd& fd, std::string& sink, std::size_t limit) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      const auto size = static_cast<std::size_t>(got);
      if (size > limit - sink.size()) {
        sink.append(buffer.data(), limit - sink.size());
        return false;
      }
      sink.append(buffer.data(), size);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got < 0) sink.clear();
    fd.reset();
    return true;
  }
}

// Writes what the pipe takes of `rest`. Closes the child's input once everything is written
// or the child has stopped reading (EPIPE, or any other write error): either way the
// payload is over, and a child that ended without reading is not the suite's failure.
void feed(unique_fd& fd, std::string_view& rest) {
  while (!rest.empty()) {
    const ssize_t put = ::write(fd.get(), rest.data(), rest.size());
    if (put > 0) {
      rest.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;
  }
  fd.reset();
}

// Kills and reaps a child that run_captured leaves behind on an early return, so no run
// ever leaves a process of the suite running or unreaped.
class child_reaper {
 public:
  explicit child_reaper(pid_t pid) noexcept : pid_(pid) {}
  child_reaper(const child_reaper&) = delete;
  child_reaper& operator=(const child_reaper&) = delete;
  ~child_reaper() {
    if (pid_ < 0) return;
    detail::signal_group(pid_, SIGKILL);
    (void)detail::reap(pid_);
  }
  void reaped() noexcept { pid_ = -1; }

 private:
  pid_t pid_;
};

int poll_timeout(std::optional<clock::time_point> deadline, bool need_reap_polling) {
  std::optional<std::chrono::milliseconds> wait;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now());
    wait = std::max(left, std::chrono::milliseconds{0});
  }
  if (need_reap_polling) wait = wait ? std::min(*wait, reap_poll_interval) : reap_poll_interval;
  return wait ? static_cast<int>(wait->count()) : -1;
}

}  // namespace

namespace {

const std::string& text_of(const std::string& bytes, std::optional<std::string>& decoded) {
  if (decoded) return *decoded;
  if (is_valid_utf8(bytes)) return bytes;
  decoded = decode_lossy(bytes);
  return *decoded;
}

}  // namespace

const std::string& ToolOutput::stdout_text() const { return text_of(stdout_bytes, stdout_decoded_); }
const std::string& ToolOutput::stderr_text() const { return text_of(stderr_bytes, stderr_decoded_); }

std::string tally_debug(const run_error& error) {
  using kind = run_error::kind;
  switch (error.what) {
    case kind::invalid_time_limit:
      return fmt::format(
          "InvalidTimeLimit {{ variable: {}, value: {}, expected: \"a whole number of seconds "
          "from 1 to {}\" }}",
          tally::debug_quoted(time_limit_variable), tally::debug_quoted(error.command),
          max_time_limit_seconds);
    case kind::time_limit_exceeded:
      return fmt::format("TimeLimitExceeded {{ limit: {}, set_by: {}, command: {} }}",
                         tally::debug_quoted(describe_limit(error.limit)),
                         tally::debug_quoted(time_limit_variable),
                         tally::debug_quoted(error.command));
    case kind::output_limit_exceeded:
      return fmt::format("OutputLimitExceeded {{ stream: {}, limit: {}, command: {} }}",
                         tally::debug_quoted(error.stream),
                         tally::debug_quoted(describe_bytes(error.output_limit)),
                         tally::debug_quoted(error.command));
    case kind::setup:
    case kind::spawn:
    case kind::wait:
      break;
  }
  const char* name = error.what == kind::setup   ? "SetupError"
                     : error.what == kind::wait  ? "WaitError"
                                                 : "SpawnError";
  return fmt::format("{} {{ command: {}, code: {}, message: {} }}", name,
                     tally::debug_quoted(error.command), error.code.value(),
                     tally::debug_quoted(error.code.message()));
}

std::expected<run_limits, run_error> limits_from_environment() {
  run_limits limits;
  limits.verbose = verbose_from_environment();
  const char* value = std::getenv(time_limit_variable);
  if (value == nullptr) return limits;
  const std::string_view text(value);
  long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || seconds < 1 ||
      seconds > max_time_limit_seconds) {
    return std::unexpected(run_error{.what = run_error::kind::invalid_time_limit,
                                     .command = std::string(text),
                                     .code = {},
                                     .limit = {},
                                     .stream = {},
                                     .output_limit = 0,
                                     .trace = {}});
  }
  limits.time_limit = std::chrono::seconds(seconds);
  return limits;
}

std::expected<ToolOutput, run_error> run_captured(const ToolCommand& command) {
  auto limits = limits_from_environment();
  if (!limits) return std::unexpected(std::move(limits).error());
  return run_captured(command, *limits);
}

std::expected<ToolOutput, run_error> run_captured(const ToolCommand& command,
                                                  const run_limits& limits) {
  detail::ignore_sigpipe_once();
  const auto error = [&](run_error::kind what, int errno_value) {
    return std::unexpected(run_error{.what = what,
                                     .command = command.display(),
                                     .code = std::error_code(errno_value, std::generic_category()),
                                     .limit = {},
                                     .stream = {},
                                     .output_limit = 0,
                                     .trace = {}});
  };

  std::vector<std::string> argv{command.program()};
  argv.insert(argv.end(), command.args().begin(), command.args().end());
  auto spawned = detail::spawn_child(argv, command.child_environment(detail::current_environment()));
  if (!spawned) {
    const bool setup = std::string_view(spawned.error().step) != "start program";
    return error(setup ? run_error::kind::setup : run_error::kind::spawn, spawned.error().error);
  }
  detail::spawned_child& child = *spawned;
  child_reaper reaper(child.pid);

  ToolOutput output;
  std::string_view payload_rest;
  if (command.stdin_payload()) {
    payload_rest = *command.stdin_payload();
  } else {
    child.stdin_write.reset();  // no payload: the child sees end of input at once
  }

  const auto started = clock::now();
  std::optional<clock::time_point> time_deadline;
  if (limits.time_limit) time_deadline = started + *limits.time_limit;
  std::optional<int> wait_status;
  std::optional<clock::time_point> pipe_deadline;  // set once the child has ended
  bool terminated = false;                         // SIGTERM sent for the time limit
  std::optional<clock::time_point> kill_deadline;
  std::string_view overflowed;  // the stream that brought more than the cap

  while (!wait_status || child.stdout_read.valid() || child.stderr_read.valid()) {
    const auto now = clock::now();
    if (pipe_deadline && now >= *pipe_deadline) {
      output.pipes_left_open = true;
      break;
    }
    if (!wait_status && time_deadline && now >= *time_deadline && !terminated) {
      detail::signal_group(child.pid, SIGTERM);
      terminated = true;
      kill_deadline = now + limits.kill_grace;
    }
    if (!wait_status && kill_deadline && now >= *kill_deadline) {
      detail::signal_group(child.pid, SIGKILL);
      kill_deadline.reset();
    }

    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    const auto watch = [&](const unique_fd& fd, short events) -> pollfd* {
      if (!fd.valid()) return nullptr;
      fds[count] = pollfd{.fd = fd.get(), .events = events, .revents = 0};
      return &fds[count++];
    };
    pollfd* in = watch(child.stdin_write, POLLOUT);
    pollfd* out = watch(child.stdout_read, POLLIN);
    pollfd* err = watch(child.stderr_read, POLLIN);
    pollfd* ended = wait_status ? nullptr : watch(child.exit_watch, POLLIN);

    std::optional<clock::time_point> next = pipe_deadline;
    if (!wait_status) next = terminated ? kill_deadline : time_deadline;
    const bool reap_polling = !wait_status && !child.exit_watch.valid();
    if (::poll(fds.data(), count, poll_timeout(next, reap_polling)) < 0) {
      if (errno == EINTR) continue;
      return error(run_error::kind::wait, errno);
    }

    if (in != nullptr && in->revents != 0) feed(child.stdin_write, payload_rest);
    if (out != nullptr && out->revents != 0 &&
        !drain(child.stdout_read, output.stdout_bytes, limits.output_limit)) {
      overflowed = "stdout";
      break;
    }
    if (err != nullptr && err->revents != 0 &&
        !drain(child.stderr_read, output.stderr_bytes, limits.output_limit)) {
      overflowed = "stderr";
      break;
    }
    if (!wait_status && (reap_polling || (ended != nullptr && ended->revents != 0))) {
      auto reaped = detail::try_reap(child.pid);
      if (!reaped) return error(run_error::kind::wait, reaped.error());
      if (*reaped) {
        wait_status = **reaped;
        reaper.reaped();
        child.stdin_write.reset();  // nobody is left to read the rest of the payload
        pipe_deadline = clock::now() + limits.pipe_grace;
      }
    }
  }

  // How the run ended, for the trace, and the trace itself (only when asked for).
  const auto traced = [&](std::string_view ending) {
    if (!limits.verbose) return run_trace{};
    return run_trace(
        render_run_trace(command, ending, output.stdout_bytes, output.stderr_bytes));
  };
  if (!overflowed.empty()) {
    // The whole group, also when the tool has ended and what it started floods on; the
    // reaper reaps the tool (if still due) when this returns.
    detail::signal_group(child.pid, SIGKILL);
    run_error exceeded{.what = run_error::kind::output_limit_exceeded,
                       .command = command.display(),
                       .code = {},
                       .limit = {},
                       .stream = overflowed,
                       .output_limit = limits.output_limit,
                       .trace = {}};
    exceeded.trace = traced(fmt::format("none, the suite ended the tool: {}", tally_debug(exceeded)));
    return std::unexpected(std::move(exceeded));
  }
  if (terminated) {
    run_error exceeded{.what = run_error::kind::time_limit_exceeded,
                       .command = command.display(),
                       .code = {},
                       .limit = *limits.time_limit,
                       .stream = {},
                       .output_limit = 0,
                       .trace = {}};
    exceeded.trace = traced(fmt::format("none, the suite ended the tool: {}", tally_debug(exceeded)));
    return std::unexpected(std::move(exceeded));
  }
  output.status = ExitStatus::from_wait_status(*wait_status);
  if (output.pipes_left_open) {
    tally::eprint(
        "note: `{}` ended, but a process it started kept its output pipes open; stopped "
        "reading {} ms after the tool ended\n",
        command.display(), limits.pipe_grace.count());
  }
  output.trace = traced(tally_debug(output.status));
  return output;
}

}  // namespace version_changelog
