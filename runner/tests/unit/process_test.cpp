// Whole-program checks of the test programs, run as child processes: the json lines parsed
// with a JSON parser, capture isolation under many worker threads, shards and shuffles across
// separate processes, a report written into a closed pipe, benchmarks, --fail-fast,
// TALLY_BACKTRACE and XML_OUTPUT_FILE.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_program.hpp"

namespace {

using json = nlohmann::json;

// What a finished child left behind. The status stays -1 when the child could not be started,
// which matches none of the exit statuses the tests expect.
struct run_output {
  int status = -1;
  std::string out;
  std::string err;
};

// A temporary file, removed on scope exit.
class temp_file {
 public:
  temp_file() {
    // mkstemp writes the name it chose over the six X characters, so the pattern must be a buffer
    // that can be changed.
    std::string pattern = (std::filesystem::temp_directory_path() / "tally-test-XXXXXX").string();
    fd_ = ::mkstemp(pattern.data());
    // Throwing from the constructor means that the destructor does not run, so it never sees an
    // invalid descriptor.
    if (fd_ < 0) throw std::runtime_error("mkstemp failed");
    // Copied only now, after mkstemp has put the real name into the pattern.
    path_ = pattern;
  }
  ~temp_file() {
    ::close(fd_);
    // Removing a file that is already gone is no error, so a test may delete it earlier, as the
    // shard test does.
    std::filesystem::remove(path_);
  }
  // A copy would close the same descriptor twice and delete the file while the other object still
  // uses it.
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  // Opens the file again by its path, so the read starts at the beginning wherever the shared
  // descriptor stands after a child has written. Call it only when the writer has finished,
  // because the size is taken once at the start.
  [[nodiscard]] std::string contents() const {
    std::string text(static_cast<std::size_t>(std::filesystem::file_size(path_)), '\0');
    std::ifstream in(path_, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Runs `program` with `args` and the caller's environment minus the runner's variables plus
// `env`. Standard output goes to `stdout_fd` when given, else it is collected.
run_output run(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, int stdout_fd = -1) {
  std::vector<std::string> settings;
  for (const auto& [name, value] : env) settings.push_back(name + "=" + value);
  // Files, unlike pipes, do not fill up: a child with much output cannot block while this process
  // only waits for it to exit.
  temp_file out;
  temp_file err;
  run_output result;
  try {
    result.status = tally_tests::wait_for_exit(tally_tests::start_program(
        program, args, settings, [&](posix_spawn_file_actions_t& actions) {
          // Makes the chosen file the child's standard output and the next line does the same for
          // standard error. Descriptors made by dup2 do not keep the close-on-exec flag, so they
          // stay open in the new program.
          posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : out.fd(), 1);
          posix_spawn_file_actions_adddup2(&actions, err.fd(), 2);
        }));
  } catch (const std::runtime_error& error) {
    // The caller gets the result with status -1, so the test is marked as failed here and its own
    // status check fails too.
    ADD_FAILURE() << error.what();
    return result;
  }
  // Read only after the wait above, when the child has written everything. With a descriptor
  // passed in by the caller this text is empty.
  result.out = out.contents();
  result.err = err.contents();
  return result;
}

std::vector<json> json_lines(const std::string& text) {
  std::vector<json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    events.push_back(json::parse(line));  // throws, failing the test, on anything malformed
  }
  return events;
}

// The json format is unstable and needs both halves of the unlock: the -Z words here and the
// TALLY_UNSTABLE variable in the map below.
const std::vector<std::string> json_form{"-Z", "unstable-options", "--format", "json"};
const std::map<std::string, std::string> unlocked{{"TALLY_UNSTABLE", "1"}};

// Takes the first list by value, so the shared json_form stays unchanged.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(JsonReport, EveryLineIsAnEventWithTheDocumentedFields) {
  // With three workers the events of different cases may mix in any order, so the test gathers
  // them by name and does not compare a fixed sequence.
  const auto result = run(TALLY_SMALL_SUITE, with(json_form, {"--test-threads=3"}), unlocked);
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err, "");
  const auto events = json_lines(result.out);
  // front(), back() and the loop below need the two suite events, so a shorter report ends the
  // test here.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), json::parse(R"({"type":"suite","event":"started","test_count":6})"));

  std::set<std::string> started;
  std::map<std::string, json> finished;
  // Leaves out the first and last events, which belong to the suite. Writing i + 1 on the left
  // avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const json& e = events[i];
    ASSERT_EQ(e.at("type"), "test") << e;
    const std::string name = e.at("name");
    if (e.at("event") == "started") {
      EXPECT_TRUE(started.insert(name).second) << "started twice: " << name;
    } else {
      // Within one case the order is fixed: its start must come before its result, even with
      // several workers.
      EXPECT_TRUE(started.contains(name)) << "result before start: " << name;
      EXPECT_TRUE(finished.emplace(name, e).second) << "finished twice: " << name;
    }
  }
  const std::map<std::string, std::string> verdicts{
      {"adds_small_numbers", "ok"},   {"compares_greetings", "failed"},
      {"needs_network", "ignored"},   {"rejects_empty_name", "ok"},
      {"returns_status", "failed"},   {"sums_a_range", "ok"}};
  // Must hold before the lookups below, because operator[] adds a null entry for a missing name.
  ASSERT_EQ(finished.size(), verdicts.size());
  for (const auto& [name, verdict] : verdicts) EXPECT_EQ(finished[name].at("event"), verdict) << name;
  EXPECT_FALSE(finished["adds_small_numbers"].contains("stdout"));
  // After JSON decoding the text still holds a backslash followed by a t, since the check itself
  // prints the tab in escaped form.
  EXPECT_NE(finished["compares_greetings"].at("stdout").get<std::string>().find(
                "left: \"hello\\tworld\""),
            std::string::npos);
  EXPECT_EQ(finished["needs_network"].at("message"), "no network in CI");
  EXPECT_EQ(finished["returns_status"].at("message"),
            "the test returned a termination value with a non-zero status code (3) which "
            "indicates a failure");

  const json& last = events.back();
  EXPECT_EQ(last.at("type"), "suite");
  EXPECT_EQ(last.at("event"), "failed");
  // The counts match the verdicts above: 3 passed, 2 failed and 1 ignored make the 6 announced at
  // the start.
  EXPECT_EQ(last.at("passed"), 3);
  EXPECT_EQ(last.at("failed"), 2);
  EXPECT_EQ(last.at("ignored"), 1);
  EXPECT_EQ(last.at("measured"), 0);
  EXPECT_EQ(last.at("filtered_out"), 0);
  EXPECT_TRUE(last.at("exec_time").is_number());
}

TEST(JsonReport, HostileOutputStaysValidJson) {
  const auto result = run(TALLY_EDGE_SUITE, with(json_form, {"--skip", "sleeps"}), unlocked);
  EXPECT_EQ(result.status, 101);
  const auto events = json_lines(result.out);
  // Shows that the case was really found; without it the loop could match nothing and the test
  // would still pass.
  bool saw_control_bytes = false;
  for (const json& e : events) {
    // Suite events have no name, so value() with a default is used where at() would throw.
    if (e.value("name", "") == "prints_control_bytes" && e.contains("stdout")) {
      const std::string text = e.at("stdout");
      // The parser has undone the JSON escapes, so the bell and escape characters are back as the
      // case printed them.
      EXPECT_NE(text.find("bell\a escape\x1b[31m"), std::string::npos);
      // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. Three of them stand where
      // the output was not valid UTF-8.
      EXPECT_NE(text.find("invalid \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd end"), std::string::npos);
      saw_control_bytes = true;
    }
  }
  EXPECT_TRUE(saw_control_bytes);
}

TEST(JsonReport, TimesAppearWithReportTime) {
  // The filters pick one test that runs and one that is ignored, so both branches of the loop are
  // used.
  const auto result = run(TALLY_SMALL_SUITE,
                          with(json_form, {"--report-time", "adds_small_numbers", "needs"}),
                          {{"TALLY_UNSTABLE", "1"}, {"TALLY_FIXED_ELAPSED_MS", "250"}});
  EXPECT_EQ(result.status, 0);
  for (const json& e : json_lines(result.out)) {
    if (e.at("type") != "test" || e.at("event") == "started") continue;
    if (e.at("event") == "ignored") {
      EXPECT_FALSE(e.contains("exec_time")) << e;
    } else {
      // The fixed 250 ms appear in seconds. 0.25 has an exact binary form, so comparing for
      // equality is sound.
      EXPECT_EQ(e.at("exec_time"), 0.25) << e;
    }
  }
}

TEST(JsonListing, DiscoveredEventsCarryTheDescriptor) {
  const auto result = run(TALLY_SMALL_SUITE, with(json_form, {"--list"}), unlocked);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto events = json_lines(result.out);
  // Six discovered cases between the opening and the closing suite event.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events.front(), json::parse(R"({"type":"suite","event":"discovery"})"));
  EXPECT_EQ(events.back(), json::parse(R"({"type":"suite","event":"completed","tests":5,
                                          "benchmarks":1,"total":6,"ignored":1})"));
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const json& e = events[i];
    EXPECT_EQ(e.at("event"), "discovered");
    const std::string name = e.at("name");
    EXPECT_EQ(e.at("type"), name == "sums_a_range" ? "bench" : "test");
    EXPECT_EQ(e.at("ignore"), name == "needs_network");
    EXPECT_EQ(e.at("ignore_message"), name == "needs_network" ? "no network in CI" : "");
    EXPECT_EQ(e.at("source_path"), "runner/tests/programs/small_suite.cpp");
    EXPECT_EQ(e.at("start_line"), e.at("end_line"));
    // The columns span exactly the case's name, so their difference is its length.
    EXPECT_EQ(e.at("end_col").get<int>() - e.at("start_col").get<int>(),
              static_cast<int>(name.size()));
  }
}

// Splits a pretty report's failures section into each case's captured output.
std::map<std::string, std::string> captured_by_case(const std::string& report) {
  std::map<std::string, std::string> sections;
  // Static, so the expression is compiled once. The group catches the case's name, which holds no
  // spaces.
  static const std::regex heading("---- (\\S+) stdout ----\n");
  auto begin = std::sregex_iterator(report.begin(), report.end(), heading);
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto next = std::next(it);
    // A section starts right after its heading and ends where the next heading begins. The last
    // one ends at the "failures:" list of names, which is searched for from this position because
    // the same words also stand above the first section.
    const auto from = static_cast<std::size_t>(it->position() + it->length());
    const auto to = next != std::sregex_iterator() ? static_cast<std::size_t>(next->position())
                                                   : report.find("\nfailures:\n", from);
    sections[(*it)[1]] = report.substr(from, to - from);
  }
  return sections;
}

TEST(Capture, ManyWorkersEachCaseKeepsExactlyItsOwnOutput) {
  const auto result = run(TALLY_BUSY_SUITE, {"--test-threads=8"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err, "");  // nothing leaked to the console
  const auto sections = captured_by_case(result.out);
  // All cases of this suite fail on purpose of the check that follows: only failed cases get a
  // section with their output.
  ASSERT_EQ(sections.size(), 40u);
  for (const auto& [name, text] : sections) {
    // Drops the five characters of "busy_", so "busy_07" gives 7.
    const int id = std::stoi(name.substr(5));
    std::istringstream lines(text);
    int own = 0;
    for (std::string line; std::getline(lines, line);) {
      // Counts only the numbered output lines. The closing "done" line and the failure report are
      // looked for separately below.
      if (!line.starts_with("case ") || line.ends_with(" done")) continue;
      // stoi stops at the first character that is no digit, so this reads just the case number
      // after "case ". Another number here means that output of one case ended up in another.
      EXPECT_EQ(std::stoi(line.substr(5)), id) << "in " << name << ": " << line;
      ++own;
    }
    EXPECT_EQ(own, 250) << name;
    EXPECT_NE(text.find("thread '" + name + "' ("), std::string::npos) << name;
    EXPECT_NE(text.find("case " + std::to_string(id) + " done"), std::string::npos) << name;
  }
  // The backtrace hint follows the first failed-check report of the run, and only that one.
  std::size_t hints = 0;
  // Stepping one character on after each match keeps the search from finding the same one again.
  for (std::size_t at = 0; (at = result.out.find("TALLY_BACKTRACE=1", at)) != std::string::npos; ++at) {
    ++hints;
  }
  EXPECT_EQ(hints, 1u);
}

// Names of the cases in the order in which they started. The suite's own "started" event is left
// out by its type.
std::vector<std::string> run_order(const run_output& result) {
  std::vector<std::string> order;
  for (const json& e : json_lines(result.out)) {
    if (e.at("type") == "test" && e.at("event") == "started") order.push_back(e.at("name"));
  }
  return order;
}

TEST(Shard, SeparateProcessesCoverEveryCaseOnce) {
  temp_file status_file;
  // Deleted so that finding the file at the end proves that a child created it.
  std::filesystem::remove(status_file.path());
  // 40 cases do not divide evenly by 7, so shards of unequal size are covered as well.
  for (int total : {1, 2, 4, 7}) {
    // A multiset keeps repeats. If one case ran twice and another not at all, its size would still
    // be 40, but the set built from it below would have only 39 names.
    std::multiset<std::string> seen;
    for (int index = 0; index < total; ++index) {
      const auto result =
          run(TALLY_BUSY_SUITE, with(json_form, {"--test-threads=2"}),
              {{"TALLY_UNSTABLE", "1"},
               {"TEST_TOTAL_SHARDS", std::to_string(total)},
               {"TEST_SHARD_INDEX", std::to_string(index)},
               {"TEST_SHARD_STATUS_FILE", status_file.path()}});
      for (const auto& name : run_order(result)) seen.insert(name);
      const json last = json_lines(result.out).back();
      // Every case in this suite fails when it runs, so those that failed and those left to other
      // shards add up to all 40.
      EXPECT_EQ(last.at("filtered_out").get<int>() + last.at("failed").get<int>(), 40);
    }
    EXPECT_EQ(seen.size(), 40u) << total << " shards";
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 40u) << total << " shards";
  }
  EXPECT_TRUE(std::filesystem::exists(status_file.path()));
}

TEST(Shuffle, SameSeedSameOrderAcrossProcesses) {
  // A single worker makes the order of the start events the shuffled order itself.
  const auto args = with(json_form, {"--test-threads=1", "--shuffle-seed", "99"});
  const auto first = run_order(run(TALLY_BUSY_SUITE, args, unlocked));
  const auto second = run_order(run(TALLY_BUSY_SUITE, args, unlocked));
  ASSERT_EQ(first.size(), 40u);
  EXPECT_EQ(first, second);
  auto sorted = first;
  std::sort(sorted.begin(), sorted.end());
  // Rules out that the option was ignored, in which case two equal runs would prove nothing.
  EXPECT_NE(first, sorted);
  const auto other = run_order(
      run(TALLY_BUSY_SUITE, with(json_form, {"--test-threads=1", "--shuffle-seed", "100"}), unlocked));
  EXPECT_NE(first, other);
}

TEST(Shuffle, DrawnSeedIsShownAndReplaysTheOrder) {
  const auto drawn = run(TALLY_BUSY_SUITE, with(json_form, {"--test-threads=1", "--shuffle"}), unlocked);
  // The seed must be in the first event, so that it is known even if the run does not finish.
  const json start = json_lines(drawn.out).front();
  ASSERT_TRUE(start.contains("shuffle_seed")) << start;
  const auto seed = start.at("shuffle_seed").get<std::uint64_t>();
  // Passing the drawn seed back by option must give the same order in a new process.
  const auto replay = run(TALLY_BUSY_SUITE,
                          with(json_form, {"--test-threads=1", "--shuffle-seed", std::to_string(seed)}),
                          unlocked);
  EXPECT_EQ(run_order(drawn), run_order(replay));
}

TEST(Output, ClosedPipeIsAnIoErrorNotASignal) {
  int ends[2];
  // Close-on-exec keeps the child from inheriting the pipe's own ends. With the reading end closed
  // just below, no reader is left and writes to the pipe fail.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  // Covers both a listing and an ordinary run; the same error text is expected for each.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--list"},
                                               std::vector<std::string>{"adds"}}) {
    const auto result = run(TALLY_SMALL_SUITE, args, {}, ends[1]);
    // An ordinary exit status: by default SIGPIPE would have ended the child at its first write.
    EXPECT_EQ(result.status, 101) << args.front();
    EXPECT_EQ(result.err, "error: io error when listing tests: write to the report: Broken pipe\n");
  }
  ::close(ends[1]);
}

TEST(Benchmarks, MeasuredWithBenchAndTestsReportedIgnored) {
  const auto result = run(TALLY_SMALL_SUITE, {"--bench"});
  EXPECT_EQ(result.status, 0) << result.out;
  // Times vary, so only their form is checked. The name is padded to the 18 characters of the
  // longest one: 12 letters and 6 spaces, then the separating space.
  EXPECT_TRUE(std::regex_search(
      result.out, std::regex("\ntest sums_a_range       \\.\\.\\. bench: +[0-9,]+ ns/iter "
                             "\\(\\+/- [0-9,]+\\)\n")))
      << result.out;
  EXPECT_NE(result.out.find("test adds_small_numbers ... ignored\n"), std::string::npos);
  // With --bench alone, the five tests count as ignored and the one benchmark as measured.
  EXPECT_NE(result.out.find("test result: ok. 0 passed; 0 failed; 5 ignored; 1 measured; "
                            "0 filtered out"),
            std::string::npos)
      << result.out;
  // With --test as well, the tests run too.
  const auto both = run(TALLY_SMALL_SUITE, {"--bench", "--test", "--exact", "sums_a_range",
                                            "adds_small_numbers"});
  EXPECT_NE(both.out.find("1 passed; 0 failed; 0 ignored; 1 measured"), std::string::npos) << both.out;
}

TEST(FailFast, NoCaseStartsAfterTheFirstFailure) {
  const auto serial = run(TALLY_BUSY_SUITE, with(json_form, {"--fail-fast", "--test-threads=1"}),
                          unlocked);
  EXPECT_EQ(serial.status, 101);
  // With one worker the first case fails before the second can start, so only one start is seen.
  EXPECT_EQ(run_order(serial), std::vector<std::string>{"busy_00"});
  const auto parallel = run(TALLY_BUSY_SUITE, with(json_form, {"--fail-fast", "--test-threads=4"}),
                            unlocked);
  EXPECT_EQ(parallel.status, 101);
  // When the first case fails, up to four are running, and each of the three other workers may
  // already be taking its next one: 4 + 3 = 7 starts at most.
  EXPECT_LE(run_order(parallel).size(), 4u + 3u);  // at most one more start per other worker
  const json last = json_lines(parallel.out).back();
  EXPECT_EQ(last.at("event"), "failed");
}

TEST(Backtrace, PrintedForTheFailedCheckWhenAskedFor) {
  const auto result = run(TALLY_SMALL_SUITE, {"--exact", "compares_greetings"},
                          {{"TALLY_BACKTRACE", "1"}});
  EXPECT_EQ(result.status, 101);
  const auto at = result.out.find("stack backtrace:\n");
  ASSERT_NE(at, std::string::npos) << result.out;
  // The hint on how to get a backtrace is pointless once there is one, so it must be absent.
  EXPECT_EQ(result.out.find("note: run with `TALLY_BACKTRACE=1`"), std::string::npos);
  const std::string trace = result.out.substr(at);
  EXPECT_TRUE(std::regex_search(trace, std::regex("\n +0: .+\n"))) << trace;
#if defined(TALLY_HAVE_LIBBACKTRACE)
  // With debug information the failed check's function and source line are named.
  EXPECT_NE(trace.find("compares_greetings"), std::string::npos) << trace;
  EXPECT_NE(trace.find("small_suite.cpp:"), std::string::npos) << trace;
#endif
  // The value "0" counts as off, so setting the variable is not enough here.
  const auto off = run(TALLY_SMALL_SUITE, {"--exact", "compares_greetings"}, {{"TALLY_BACKTRACE", "0"}});
  EXPECT_EQ(off.out.find("stack backtrace:"), std::string::npos);
}

TEST(XmlOutputFile, ReceivesTheJunitDocumentBesideTheConsoleReport) {
  // The file already exists and is empty; the child gets only its path and has to fill it.
  temp_file xml;
  const auto result = run(TALLY_SMALL_SUITE, {"--test-threads=2"}, {{"XML_OUTPUT_FILE", xml.path()}});
  EXPECT_EQ(result.status, 101);
  // The normal report must still go to standard output.
  EXPECT_NE(result.out.find("\nrunning 6 tests\n"), std::string::npos);
  const std::string document = xml.contents();
  EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"));
  EXPECT_NE(document.find("failures=\"2\" tests=\"6\" skipped=\"1\""), std::string::npos) << document;
  EXPECT_TRUE(document.ends_with("</testsuites>\n"));
}

TEST(ExitStatus, ZeroWhenEverySelectedCasePassedOrWasIgnored) {
  EXPECT_EQ(run(TALLY_PASSING_SUITE, {"--exact", "waits_for_hardware"}).status, 0);
  // Without --exact a filter matches part of a name, so these pick two passing tests and the
  // ignored one, and leave out the two that fail.
  EXPECT_EQ(run(TALLY_SMALL_SUITE, {"adds", "rejects", "needs"}).status, 0);
  // Selecting nothing counts as success.
  EXPECT_EQ(run(TALLY_SMALL_SUITE, {"--exact", "nothing_matches"}).status, 0);
  EXPECT_EQ(run(TALLY_SMALL_SUITE, {"returns_status"}).status, 101);
}

}  // namespace
