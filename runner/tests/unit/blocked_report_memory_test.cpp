// The memory of a report nobody reads: cases print 1 MiB each and fail while the run's
// standard output is a pipe the test leaves unread until every case has ended, so the whole
// report waits in the supervisor. The json form, whose lines carry each case's output, must
// cost no more than the pretty form, which keeps the outputs for its closing sections on
// disk; and it must still come out whole and in order once it is read.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_program.hpp"
#include "large_output.hpp"

namespace {

namespace fs = std::filesystem;

// 200 mebibytes of report. Under a sanitizer, whose runtime makes every byte the test parses
// and the supervisor moves many times dearer (minutes under ThreadSanitizer), 40 run the same
// paths; the memory figure that matters is the uninstrumented build's, where 200 leave an
// unbounded json form far above the margin below.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t case_count = 40;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t case_count = 40;
#else
constexpr std::size_t case_count = 200;
#endif
#else
constexpr std::size_t case_count = 200;
#endif

struct blocked_run {
  int status = -1;
  long peak_kib = 0;  // wait4's ru_maxrss: the run's largest process
  std::string head;   // the first bytes of the report, for messages
  std::string tail;   // the last bytes of the report
  std::size_t failed_events = 0;       // json: lines of failed cases
  std::size_t whole_outputs = 0;       // json: of them, those whose stdout is the case's text
  std::vector<std::string> bad_lines;  // json: lines that do not parse (their start)
};

std::size_t entry_count(const fs::path& directory) {
  std::error_code error;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory, error),
                                                fs::directory_iterator()));
}

// Checks one json line of the report and counts it.
void take_json_line(const std::string& line, const std::string& printed, blocked_run& run) {
  const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
  if (event.is_discarded()) {
    run.bad_lines.push_back(line.substr(0, 200));
    return;
  }
  if (event.value("type", "") != "test" || event.value("event", "") != "failed") return;
  ++run.failed_events;
  if (event.value("stdout", "").starts_with(printed)) ++run.whole_outputs;
}

// Runs the program with `args`, reading its standard output only once every case has left
// its mark (or a generous deadline passed), then to its end.
blocked_run run_unread(const std::vector<std::string>& args, bool json) {
  const tally_tests::scratch_directory where("tally-blocked-report");
  const fs::path marks = where.path() / "marks";
  fs::create_directory(marks);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const std::string err = (where.path() / "stderr").string();
  const pid_t pid = tally_tests::start_program(
      TALLY_LOUD_FAILURES_SUITE, args,
      {"LOUD_MARKS_DIR=" + marks.string(), "LOUD_CASES=" + std::to_string(case_count),
       "TALLY_UNSTABLE=1"},
      [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, report[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
      });
  ::close(report[1]);

  // Not a timed check: the deadline only keeps a broken run from holding the test forever.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (entry_count(marks) < case_count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  blocked_run run;
  const std::string printed = large_output::text(large_output::mib, 'f');
  std::string pending;  // the report's current line, json only
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view got(buffer, static_cast<std::size_t>(n));
    if (run.head.size() < 2000) run.head.append(got.substr(0, 2000 - run.head.size()));
    run.tail.append(got);
    if (run.tail.size() > 4000) run.tail.erase(0, run.tail.size() - 2000);
    if (!json) continue;
    pending.append(got);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      take_json_line(pending.substr(0, end), printed, run);
      pending.erase(0, end + 1);
    }
  }
  ::close(report[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kib = usage.ru_maxrss;
  if (run.status != 101) run.head += "\nstderr: " + tally_tests::read_file(err).substr(0, 2000);
  return run;
}

TEST(BlockedReportMemory, JsonHoldsNoMoreThanPretty) {
  const blocked_run pretty = run_unread({"--test-threads=2"}, false);
  ASSERT_EQ(pretty.status, 101) << pretty.head;
  EXPECT_NE(pretty.tail.find(
                "test result: FAILED. 0 passed; " + std::to_string(case_count) + " failed;"),
            std::string::npos)
      << pretty.tail;

  const blocked_run json = run_unread(
      {"--test-threads=2", "-Z", "unstable-options", "--format", "json"}, true);
  ASSERT_EQ(json.status, 101) << json.head;
  EXPECT_TRUE(json.bad_lines.empty()) << json.bad_lines.front();
  EXPECT_EQ(json.failed_events, case_count);
  EXPECT_EQ(json.whole_outputs, case_count) << "an output came back cut or out of order";

  // Unbounded, the json form held every case's line until it was read: a mebibyte a case. The
  // margin is for what a line costs while it is made and for the sanitizers' allocators.
  const long margin_kib = pretty.peak_kib / 2 + 16 * 1024;
  EXPECT_LE(json.peak_kib, pretty.peak_kib + margin_kib)
      << "json peak " << json.peak_kib << " KiB, pretty peak " << pretty.peak_kib << " KiB";
}

}  // namespace
