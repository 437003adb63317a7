// Supervised execution against cases that attack the worker process instead of failing: each
// must get its one true verdict, the cases around it theirs, the reports must stay whole and
// valid, the run must not hang, and nothing the cases started may outlive the run, not even
// when the run itself is killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "supervised_run.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using tally_tests::finished_run;
using tally_tests::run_directory;

constexpr std::size_t program_cases = 35;

// pthread_exit unwinds the thread with glibc's unwinder. Under libc++, whose runtime unwinds
// with LLVM's, that unwinding through C++ frames crashes the process, whatever the program
// does: the case is then reported as the crash it is.
#if defined(_LIBCPP_VERSION)
constexpr std::string_view thread_exit_note = "the case ended its process: signal 11 (SIGSEGV)";
#else
constexpr std::string_view thread_exit_note =
    "the case ended its thread with pthread_exit before returning";
#endif

class hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tally_tests::become_subreaper(); }
};

finished_run run_hostile(const run_directory& where, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {},
                         std::chrono::seconds deadline = std::chrono::seconds(20)) {
  return tally_tests::run_to_end(TALLY_HOSTILE_SUITE, where, args, env, deadline);
}

std::string summary_line(std::size_t passed, std::size_t failed, std::size_t selected) {
  return "\ntest result: " + std::string(failed > 0 ? "FAILED" : "ok") + ". " +
         std::to_string(passed) + " passed; " + std::to_string(failed) +
         " failed; 0 ignored; 0 measured; " + std::to_string(program_cases - selected) +
         " filtered out; finished in ";
}

// A hostile case run in one worker between a case that passes and one that fails on purpose
// (whichever of them its name sorts after runs before it): its verdict and note, and the
// verdicts of the two others, each exactly once. No time limit is set: a case that would
// hang the run shows as a run past its deadline.
struct alone_row {
  std::string_view name;
  bool passes;
  std::string_view note;  // for a failure: the note its failures section holds
};

const alone_row alone_rows[] = {
    {"forks_child_that_returns", true, ""},
    {"forks_child_that_returns_after_a_big_write", true, ""},
    {"daemonizes", false, "the case ended its process with exit status 0 before returning"},
    {"writes_to_every_descriptor", true, ""},
    {"writes_garbage_into_pipes", false, "the case wrote into the runner's channel"},
    {"reads_stdin", true, ""},
    {"stops_itself", false, "the case stopped its process: signal 19 (SIGSTOP)"},
    {"ends_its_thread", false, thread_exit_note},
    {"closes_every_descriptor", true, ""},
    {"closes_every_descriptor_then_waits", true, ""},
    {"reopens_descriptors_up_to_the_channel", true, ""},
    {"forks_raw_child_that_returns", true, ""},
    {"closes_descriptor_1", true, ""},
    {"closes_stdout_file", true, ""},
    {"freopens_stdin", true, ""},
};

void PrintTo(const alone_row& row, std::ostream* out) { *out << row.name; }

class hostile_alone : public hostile, public ::testing::WithParamInterface<alone_row> {};

// Checks the run of `row`'s case between "passes" and "zz_fails_on_purpose".
void expect_alone_verdicts(const alone_row& row, const finished_run& r) {
  const std::string name(row.name);
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(*r.status, 101) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("bytes that are no frame"), std::string::npos);

  const std::map<std::string, std::vector<std::string>> expected{
      {name, {row.passes ? "ok" : "FAILED"}}, {"passes", {"ok"}}, {"zz_fails_on_purpose", {"FAILED"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out.substr(0, 4000);
  const std::size_t failed = row.passes ? 1 : 2;
  EXPECT_NE(r.out.find(summary_line(3 - failed, failed, 3)), std::string::npos) << r.out.substr(0, 4000);

  const auto purposeful = tally_tests::failure_section(r.out, "zz_fails_on_purpose");
  ASSERT_TRUE(purposeful.has_value()) << r.out.substr(0, 4000);
  EXPECT_NE(purposeful->find("failed on purpose"), std::string::npos) << *purposeful;
  if (!row.passes) {
    const auto section = tally_tests::failure_section(r.out, name);
    ASSERT_TRUE(section.has_value()) << r.out.substr(0, 4000);
    EXPECT_NE(section->find("note: " + std::string(row.note)), std::string::npos)
        << "expected the note\n" << row.note << "\nin\n" << section->substr(0, 2000);
  }
}

TEST_P(hostile_alone, gets_its_verdict_and_the_cases_around_it_theirs) {
  const alone_row& row = GetParam();
  const run_directory where;
  expect_alone_verdicts(row, run_hostile(where, {"--test-threads", "1", "--exact", std::string(row.name),
                                                 "passes", "zz_fails_on_purpose"}));
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_alone, ::testing::ValuesIn(alone_rows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// The same cases against workers started by re-executing the program: they must hold them
// as the forked ones do, to the same verdicts.
class hostile_alone_reexecuted : public hostile_alone {};

TEST_P(hostile_alone_reexecuted, gets_its_verdict_and_the_cases_around_it_theirs) {
  const alone_row& row = GetParam();
  const run_directory where;
  expect_alone_verdicts(row, run_hostile(where,
                                         {"--test-threads", "1", "--exact", std::string(row.name),
                                          "passes", "zz_fails_on_purpose"},
                                         {"TALLY_WORKER_START=exec"}));
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_alone_reexecuted, ::testing::ValuesIn(alone_rows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// The same under a descriptor limit at or below the channel's usual number: the worker's own
// descriptors take the top numbers the limit allows, out of reach of small numbers, and a
// case that opens files up to the top still cannot take the channel.
struct low_limit_row {
  int limit;
  alone_row alone;
};

const low_limit_row low_limit_rows[] = {
    {200, {"writes_to_every_descriptor", true, ""}},
    {128, {"writes_to_every_descriptor", true, ""}},
    {64, {"writes_to_every_descriptor", true, ""}},
    {200, {"reopens_descriptors_up_to_the_channel", true, ""}},
    {64, {"reopens_descriptors_up_to_the_channel", true, ""}},
};

void PrintTo(const low_limit_row& row, std::ostream* out) {
  *out << row.alone.name << " under ulimit -n " << row.limit;
}

class hostile_low_limit : public hostile, public ::testing::WithParamInterface<low_limit_row> {};

TEST_P(hostile_low_limit, gets_its_verdict_and_the_cases_around_it_theirs) {
  const low_limit_row& row = GetParam();
  const run_directory where;
  // The shell sets the limit and becomes the program.
  const finished_run r = tally_tests::run_to_end(
      "/bin/sh",  where,
      {"-c", "ulimit -n " + std::to_string(row.limit) + " && exec \"$0\" \"$@\"",
       TALLY_HOSTILE_SUITE, "--test-threads", "1", "--exact", std::string(row.alone.name), "passes",
       "zz_fails_on_purpose"},
      {}, std::chrono::seconds(20));
  expect_alone_verdicts(row.alone, r);
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_low_limit, ::testing::ValuesIn(low_limit_rows),
                         [](const auto& row_info) {
                           return std::string(row_info.param.alone.name) + "_" +
                                  std::to_string(row_info.param.limit);
                         });

// Stray writes into descriptors the case does not own leave every report valid: the json
// lines all parse and the junit document the run writes beside them validates.
struct stray_row {
  std::string_view name;
  std::string_view event;    // its json verdict
  std::string_view message;  // for a failure
};

const stray_row stray_rows[] = {
    {"writes_to_every_descriptor", "ok", ""},
    {"writes_garbage_into_pipes", "failed", "the case wrote into the runner's channel"},
};

void PrintTo(const stray_row& row, std::ostream* out) { *out << row.name; }

class hostile_stray : public hostile, public ::testing::WithParamInterface<stray_row> {};

TEST_P(hostile_stray, json_and_junit_stay_valid) {
  const stray_row& row = GetParam();
  const std::string name(row.name);
  const run_directory where;
  const fs::path junit = where.dir() / "junit.xml";
  const finished_run r = run_hostile(
      where,
      {"-Z", "unstable-options", "--format", "json", "--test-threads", "1", "--exact", name,
       "passes", "zz_fails_on_purpose"},
      {"TALLY_UNSTABLE=1", "XML_OUTPUT_FILE=" + junit.string()});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.err;
  const tally_tests::json_report report = tally_tests::read_json_report(r.out);
  EXPECT_EQ(report.bad_lines, std::vector<std::string>{});
  ASSERT_EQ(report.verdicts.size(), 3U) << r.out.substr(0, 4000);
  for (const auto& [case_name, events] : report.verdicts) {
    EXPECT_EQ(events.size(), 1U) << case_name;
  }
  ASSERT_TRUE(report.verdicts.contains(name));
  const nlohmann::json& verdict = report.verdicts.at(name).front();
  EXPECT_EQ(verdict.value("event", ""), row.event);
  if (!row.message.empty()) {
    EXPECT_EQ(verdict.value("message", ""), row.message);
  }
  ASSERT_TRUE(report.summary.has_value());
  const int failed = row.event == "ok" ? 1 : 2;
  EXPECT_EQ((*report.summary)["passed"], 3 - failed);
  EXPECT_EQ((*report.summary)["failed"], failed);

  std::string complaint;
  EXPECT_TRUE(tally_tests::junit_validates(junit, complaint)) << complaint;
  const std::string document = tally_tests::read_file(junit);
  EXPECT_NE(document.find("tests=\"3\""), std::string::npos) << document.substr(0, 2000);
  EXPECT_EQ(document.find("log line"), std::string::npos) << document.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_stray, ::testing::ValuesIn(stray_rows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// Process-wide state a case leaves behind must not reach the next case of its worker: the
// first case of a row sets it and passes, the second would die or fail of it.
struct leftover_row {
  std::string_view first;
  std::string_view second;
};

const leftover_row leftover_rows[] = {
    {"arms_alarm", "sleeps_two_seconds"},
    {"ignores_sigchld", "waits_for_child_status"},
    {"freopens_stdin", "reads_stdin"},
    // The thread fails 300 ms in, while the second case sleeps.
    {"leaves_thread_failing_later", "sleeps_two_seconds"},
};

void PrintTo(const leftover_row& row, std::ostream* out) { *out << row.first << ", then " << row.second; }

class hostile_leftover : public hostile, public ::testing::WithParamInterface<leftover_row> {};

TEST_P(hostile_leftover, does_not_reach_the_next_case_of_the_worker) {
  const leftover_row& row = GetParam();
  const run_directory where;
  const finished_run r = run_hostile(
      where, {"--test-threads", "1", "--exact", std::string(row.first), std::string(row.second)});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 0) << r.out.substr(0, 4000);
  const std::map<std::string, std::vector<std::string>> expected{
      {std::string(row.first), {"ok"}}, {std::string(row.second), {"ok"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out.substr(0, 4000);
  EXPECT_NE(r.out.find(summary_line(2, 0, 2)), std::string::npos) << r.out.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_leftover, ::testing::ValuesIn(leftover_rows),
                         [](const auto& row_info) { return std::string(row_info.param.first); });

// A standard output the first case closed, as a descriptor or as a FILE, is the next case's
// again: the second case's output through std::cout and printf is in its report.
struct mended_row {
  std::string_view first;
};

const mended_row mended_rows[] = {{"closes_descriptor_1"}, {"closes_stdout_file"}};

void PrintTo(const mended_row& row, std::ostream* out) { *out << row.first; }

class hostile_mended : public hostile, public ::testing::WithParamInterface<mended_row> {};

TEST_P(hostile_mended, the_next_case_prints_again) {
  const std::string first(GetParam().first);
  const run_directory where;
  const finished_run r =
      run_hostile(where, {"--test-threads", "1", "--exact", first, "prints_then_fails"});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.out.substr(0, 4000);
  const std::map<std::string, std::vector<std::string>> expected{{first, {"ok"}},
                                                                 {"prints_then_fails", {"FAILED"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out.substr(0, 4000);
  EXPECT_NE(r.out.find(summary_line(1, 1, 2)), std::string::npos) << r.out.substr(0, 4000);
  const auto section = tally_tests::failure_section(r.out, "prints_then_fails");
  ASSERT_TRUE(section.has_value()) << r.out.substr(0, 4000);
  for (const char* text : {"printed with cout", "printed with printf", "failed after printing"}) {
    EXPECT_NE(section->find(text), std::string::npos) << text << " in\n" << *section;
  }
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_mended, ::testing::ValuesIn(mended_rows),
                         [](const auto& row_info) { return std::string(row_info.param.first); });

// A small file system mounted for the test, unmounted on scope exit.
class small_tmpfs {
 public:
  explicit small_tmpfs(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=512k") == 0;
    error_ = errno;
  }
  ~small_tmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] int error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

#if defined(__SANITIZE_THREAD__)
#define TALLY_TESTS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALLY_TESTS_UNDER_TSAN 1
#endif
#endif

// TMPDIR, where the capture lives, fills up: the failing cases' failure texts still reach
// every report (a failed check's whole report, or a note for checks that went on), and the
// next case's std::cout output is whole again.
struct full_disk_row {
  std::string_view name;
  std::vector<std::string_view> texts;  // in its output, in this order
};

const full_disk_row full_disk_rows[] = {
    {"logs_a_mebibyte_then_fails", {"panicked at", "failed after a mebibyte of log"}},
    {"logs_a_mebibyte_then_checks", {"note: a check that went on after a mebibyte of log"}},
};

void PrintTo(const full_disk_row& row, std::ostream* out) { *out << row.name; }

class hostile_full_disk : public hostile, public ::testing::WithParamInterface<full_disk_row> {};

TEST_P(hostile_full_disk, loses_no_failure_text) {
  const full_disk_row& row = GetParam();
  const std::string name(row.name);
  const run_directory where;
  const small_tmpfs tmp(where.dir() / "tmp");
  if (!tmp.mounted()) {
    GTEST_SKIP() << "needs to mount a small tmpfs (root, or CAP_SYS_ADMIN): "
                 << std::generic_category().message(tmp.error());
  }
#if defined(TALLY_TESTS_UNDER_TSAN)
  GTEST_SKIP() << "ThreadSanitizer keeps a file of its own in TMPDIR (tsan.rodata.PID), which "
                  "fills the small file system before any case runs";
#endif
  const fs::path junit = where.dir() / "junit.xml";
  const finished_run r = run_hostile(
      where,
      {"-Z", "unstable-options", "--format", "json", "--test-threads", "1", "--exact", name,
       "prints_then_fails"},
      {"TALLY_UNSTABLE=1", "TMPDIR=" + (where.dir() / "tmp").string(),
       "XML_OUTPUT_FILE=" + junit.string()});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.err;
  tally_tests::json_report report = tally_tests::read_json_report(r.out);
  EXPECT_EQ(report.bad_lines, std::vector<std::string>{});
  ASSERT_EQ(report.verdicts[name].size(), 1U) << r.out.substr(0, 2000);
  EXPECT_EQ(report.verdicts[name][0].value("event", ""), "failed");
  const std::string logged = report.verdicts[name][0].value("stdout", "");
  std::size_t at = 0;
  for (const std::string_view text : row.texts) {
    at = logged.find(text, at);
    ASSERT_NE(at, std::string::npos) << text << " in the end of\n"
                                     << logged.substr(logged.size() - std::min<std::size_t>(logged.size(), 500));
  }
  ASSERT_EQ(report.verdicts["prints_then_fails"].size(), 1U);
  const std::string next = report.verdicts["prints_then_fails"][0].value("stdout", "");
  for (const char* text : {"printed with cout", "printed with printf", "panicked at",
                           "failed after printing"}) {
    EXPECT_NE(next.find(text), std::string::npos) << text << " in\n" << next;
  }
  ASSERT_TRUE(report.summary.has_value());
  EXPECT_EQ((*report.summary)["failed"], 2);
  std::string complaint;
  EXPECT_TRUE(tally_tests::junit_validates(junit, complaint)) << complaint;
  EXPECT_NE(tally_tests::read_file(junit).find(std::string(row.texts.back())), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_full_disk, ::testing::ValuesIn(full_disk_rows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// A worker that cannot be started (here the hook makes chosen fork attempts fail with
// EAGAIN): a few attempts, then every case left fails with the reason, and the run ends as
// any other, with its summary and its report files.
struct start_row {
  std::string_view name;
  std::string_view failing_attempts;  // TALLY_FAIL_WORKER_START
  // The verdicts of daemonizes, passes, zz_fails_on_purpose; "no worker" for the new failure.
  std::array<std::string_view, 3> verdicts;
};

constexpr std::string_view no_worker = "no worker";

const start_row start_rows[] = {
    {"first_worker", "1", {no_worker, no_worker, no_worker}},
    {"replacement", "2", {"the case ended its process with exit status 0 before returning", no_worker,
                          no_worker}},
    {"replacement_after_retries", "2-4",
     {"the case ended its process with exit status 0 before returning", "", "failed on purpose"}},
};

void PrintTo(const start_row& row, std::ostream* out) { *out << row.name; }

class hostile_start : public hostile, public ::testing::WithParamInterface<start_row> {};

TEST_P(hostile_start, cases_fail_with_the_reason_and_the_run_ends_whole) {
  const start_row& row = GetParam();
  const run_directory where;
  const fs::path junit = where.dir() / "junit.xml";
  const std::vector<std::string> names{"daemonizes", "passes", "zz_fails_on_purpose"};
  const finished_run r = run_hostile(
      where,
      {"-Z", "unstable-options", "--format", "json", "--test-threads", "1", "--exact", names[0],
       names[1], names[2]},
      {"TALLY_UNSTABLE=1", "TALLY_FAIL_WORKER_START=" + std::string(row.failing_attempts),
       "XML_OUTPUT_FILE=" + junit.string()});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.err;
  EXPECT_EQ(r.err, "");
  const tally_tests::json_report report = tally_tests::read_json_report(r.out);
  EXPECT_EQ(report.bad_lines, std::vector<std::string>{});
  int failed = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    ASSERT_EQ(report.verdicts.count(names[k]), 1U) << names[k] << "\n" << r.out.substr(0, 3000);
    ASSERT_EQ(report.verdicts.at(names[k]).size(), 1U) << names[k];
    const nlohmann::json& verdict = report.verdicts.at(names[k]).front();
    if (row.verdicts[k].empty()) {
      EXPECT_EQ(verdict.value("event", ""), "ok") << names[k];
      continue;
    }
    ++failed;
    EXPECT_EQ(verdict.value("event", ""), "failed") << names[k];
    const std::string expected =
        row.verdicts[k] == no_worker
            ? "the runner could not start a worker for the case: fork of a worker: Resource "
              "temporarily unavailable"
            : std::string(row.verdicts[k]);
    // A failed check's text is in the output; every other ending's is the message.
    if (k == 2 && row.verdicts[k] != no_worker) {
      EXPECT_NE(verdict.value("stdout", "").find(expected), std::string::npos) << names[k];
    } else {
      EXPECT_EQ(verdict.value("message", ""), expected) << names[k];
    }
  }
  ASSERT_TRUE(report.summary.has_value()) << r.out.substr(0, 3000);
  EXPECT_EQ((*report.summary)["failed"], failed);
  EXPECT_EQ((*report.summary)["passed"], 3 - failed);
  std::string complaint;
  EXPECT_TRUE(tally_tests::junit_validates(junit, complaint)) << complaint;
  EXPECT_NE(tally_tests::read_file(junit).find("tests=\"3\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(cases, hostile_start, ::testing::ValuesIn(start_rows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// The hook's value is checked like every variable of the runner.
TEST_F(hostile, a_bad_worker_start_hook_is_refused) {
  for (const char* value : {"0", "x", "3-2", "2-"}) {
    const run_directory where;
    const finished_run r = run_hostile(where, {"--exact", "passes"},
                                       {std::string("TALLY_FAIL_WORKER_START=") + value});
    ASSERT_TRUE(r.status.has_value());
    EXPECT_NE(*r.status, 0) << value;
    EXPECT_NE(r.err.find(std::string("TALLY_FAIL_WORKER_START is `") + value + "`"),
              std::string::npos)
        << r.err;
  }
}

// A copy of the worker made by the fork system call itself (no pthread_atfork handler runs in
// it) returns from its case: it ends at once, and the parent's failure is the case's verdict,
// not the copy's passing return; the cases after it run once, in the worker.
TEST_F(hostile, a_raw_fork_copy_reports_nothing) {
  const run_directory where;
  const finished_run r = run_hostile(
      where, {"--test-threads", "1", "--exact", "forks_raw_child_then_fails", "passes",
              "zz_fails_on_purpose"});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.out.substr(0, 4000);
  const std::map<std::string, std::vector<std::string>> expected{
      {"forks_raw_child_then_fails", {"FAILED"}}, {"passes", {"ok"}}, {"zz_fails_on_purpose", {"FAILED"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(r.out), expected) << r.out.substr(0, 4000);
  EXPECT_NE(r.out.find(summary_line(1, 2, 3)), std::string::npos) << r.out.substr(0, 4000);
  const auto section = tally_tests::failure_section(r.out, "forks_raw_child_then_fails");
  ASSERT_TRUE(section.has_value()) << r.out.substr(0, 4000);
  EXPECT_NE(section->find("the parent fails after its child returned"), std::string::npos) << *section;
}

// A child the first case left prints 300 ms into the next case, which fails a second later:
// the child's line is not the next case's output.
TEST_F(hostile, a_lingering_child_does_not_print_into_the_next_case) {
  const run_directory where;
  const finished_run r = run_hostile(
      where, {"-Z", "unstable-options", "--format", "json", "--test-threads", "1", "--exact",
              "leaves_printing_child", "sleeps_then_fails"},
      {"TALLY_UNSTABLE=1"});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 101) << r.err;
  tally_tests::json_report report = tally_tests::read_json_report(r.out);
  EXPECT_EQ(report.bad_lines, std::vector<std::string>{});
  ASSERT_EQ(report.verdicts["leaves_printing_child"].size(), 1U) << r.out;
  EXPECT_EQ(report.verdicts["leaves_printing_child"][0].value("event", ""), "ok");
  ASSERT_EQ(report.verdicts["sleeps_then_fails"].size(), 1U) << r.out;
  const nlohmann::json& failed = report.verdicts["sleeps_then_fails"][0];
  EXPECT_EQ(failed.value("event", ""), "failed");
  const std::string output = failed.value("stdout", "");
  EXPECT_NE(output.find("failed on purpose after a second"), std::string::npos) << output;
  EXPECT_EQ(output.find("from a lingering child"), std::string::npos) << output;
}

// Standard input of a case is at its end, also when the run's own is a terminal nobody types
// into: reading it must not wait.
TEST_F(hostile, stdin_is_at_its_end_even_under_a_terminal) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) (util-linux) for a terminal";
  const run_directory where;
  // script's own input: a pipe that stays open and silent, so that script forwards no
  // end-of-file to the terminal either.
  int silent[2];
  ASSERT_EQ(::pipe2(silent, O_CLOEXEC), 0);
  const std::string command = std::string("'") + TALLY_HOSTILE_SUITE +
                              "' --color never --test-threads 1 --exact reads_stdin passes";
  const std::string out = (where.dir() / "stdout").string();
  const pid_t pid = tally_tests::start_program(
      "/usr/bin/script", {"-qec", command, "/dev/null"}, {},
      [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, silent[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
      });
  const auto status = tally_tests::wait_and_require_no_survivors(pid, std::chrono::seconds(15));
  ::close(silent[0]);
  ::close(silent[1]);
  ASSERT_TRUE(status.has_value()) << "the run under a terminal hung";
  EXPECT_EQ(*status, 0);
  std::string text = tally_tests::read_file(out);
  std::erase(text, '\r');
  const std::map<std::string, std::vector<std::string>> expected{{"reads_stdin", {"ok"}},
                                                                 {"passes", {"ok"}}};
  EXPECT_EQ(tally_tests::pretty_verdicts(text), expected) << text.substr(0, 4000);
}

// Waits until `files` all exist in `where` and the json report announced `name`.
bool wait_for(const run_directory& where, const std::vector<std::string>& files,
              const std::string& name) {
  const auto give_up = clock_type::now() + std::chrono::seconds(20);
  for (;;) {
    const bool all_files = std::all_of(files.begin(), files.end(), [&](const std::string& file) {
      return !tally_tests::read_file(where.dir() / file).empty();
    });
    if (all_files &&
        where.out().find("\"started\",\"name\":\"" + name + "\"") != std::string::npos) {
      return true;
    }
    if (clock_type::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A run killed with SIGKILL has no chance to end anything: what its cases started, a child
// in the worker's group and one in a session of its own, must end with it all the same.
TEST_F(hostile, children_of_cases_end_when_the_run_is_killed) {
  const run_directory where;
  const pid_t pid = tally_tests::start_run(
      TALLY_HOSTILE_SUITE, where,
      {"-Z", "unstable-options", "--format", "json", "--test-threads", "1", "--exact",
       "forks_child_in_own_session", "forks_lingering_child", "hangs"},
      {"TALLY_UNSTABLE=1"});
  const bool ready = wait_for(where, {"session.pid", "lingering.pid"}, "hangs");
  ::kill(pid, SIGKILL);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (!ready) {
    tally_tests::end_remaining_children();
    FAIL() << "the cases did not start:\n" << where.out();
  }
  const pid_t session = std::stoi(tally_tests::read_file(where.dir() / "session.pid"));
  const pid_t lingering = std::stoi(tally_tests::read_file(where.dir() / "lingering.pid"));

  const auto give_up = clock_type::now() + std::chrono::seconds(2);
  while (!(tally_tests::process_gone(session) && tally_tests::process_gone(lingering)) &&
         clock_type::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(tally_tests::process_gone(session)) << "the child in its own session outlived the run";
  EXPECT_TRUE(tally_tests::process_gone(lingering)) << "the lingering child outlived the run";
  // The worker ends itself last, after its children: give it the same two seconds.
  const auto workers_give_up = clock_type::now() + std::chrono::seconds(2);
  while (::waitpid(-1, nullptr, WNOHANG) >= 0 && clock_type::now() < workers_give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(tally_tests::end_remaining_children(), 0) << "processes of the run outlived it";
}

// A case that cleared the worker's parent-death signal, or took it, and then a case that
// hangs (run after it, by name); or a case that clears it and hangs itself: a SIGKILL of the
// run still ends the worker, through the warden that outlives the supervisor.
struct parent_death_row {
  std::vector<std::string> cases;
  std::string hanging;            // the case running when the run is killed
  std::vector<std::string> files;  // what the cases leave before the kill
};

void PrintTo(const parent_death_row& row, std::ostream* out) { *out << row.hanging; }

class hostile_parent_death : public hostile,
                             public ::testing::WithParamInterface<parent_death_row> {};

TEST_P(hostile_parent_death, the_worker_ends_when_the_run_is_killed) {
  const parent_death_row& row = GetParam();
  const run_directory where;
  std::vector<std::string> args{"-Z", "unstable-options", "--format", "json",
                                "--test-threads", "1", "--exact"};
  args.insert(args.end(), row.cases.begin(), row.cases.end());
  const pid_t pid = tally_tests::start_run(TALLY_HOSTILE_SUITE, where, args, {"TALLY_UNSTABLE=1"});
  const bool ready = wait_for(where, row.files, row.hanging);
  ::kill(pid, SIGKILL);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (!ready) {
    tally_tests::end_remaining_children();
    FAIL() << "the cases did not start:\n" << where.out();
  }
  // The worker, reparented to this subreaper, is ended: give it two seconds.
  const auto give_up = clock_type::now() + std::chrono::seconds(2);
  while (::waitpid(-1, nullptr, WNOHANG) >= 0 && clock_type::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(tally_tests::end_remaining_children(), 0) << "the worker outlived the run";
}

INSTANTIATE_TEST_SUITE_P(
    cases, hostile_parent_death,
    ::testing::Values(
        parent_death_row{{"clears_parent_death_signal", "waits_forever"}, "waits_forever", {}},
        parent_death_row{{"takes_parent_death_signal", "waits_forever"}, "waits_forever", {}},
        parent_death_row{{"clears_parent_death_signal_then_waits"},
                         "clears_parent_death_signal_then_waits",
                         {"disarmed.pid"}}),
    [](const auto& row_info) { return row_info.param.hanging == "waits_forever"
                                          ? row_info.param.cases.front()
                                          : row_info.param.hanging; });

}  // namespace
