// Whole-program checks of a run whose cases print megabytes (programs/large_output_suite):
// the junit document still validates and carries every output whole up to the bound and cut
// the same way past it, the closing sections carry the outputs kept on disk, and a run in
// worker processes and one on threads give the same texts.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case/bounded_output.hpp"
#include "child_program.hpp"
#include "large_output.hpp"

namespace {

namespace fs = std::filesystem;
using large_output::mib;

struct finished_run {
  int status = -1;
  std::string out;    // standard output: the pretty report
  std::string junit;  // the XML_OUTPUT_FILE document, its timestamp blanked
};

std::string without_timestamp(const std::string& document) {
  return std::regex_replace(document, std::regex(R"(timestamp="[^"]*")"), "timestamp=\"\"",
                            std::regex_constants::format_first_only);
}

finished_run run(const tally_tests::scratch_directory& where, bool in_process,
                 const std::string& threads = "2") {
  std::vector<std::string> args{"--test-threads", threads, "--show-output"};
  if (in_process) args.insert(args.end(), {"-Z", "unstable-options", "--force-run-in-process"});
  const fs::path xml = where.path() / "junit.xml";
  const fs::path out = where.path() / "stdout";
  const pid_t pid = tally_tests::start_program(
      TALLY_LARGE_OUTPUT_SUITE, args,
      {"XML_OUTPUT_FILE=" + xml.string(), "TALLY_FIXED_ELAPSED_MS=0", "TALLY_UNSTABLE=1"},
      [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
      });
  finished_run r;
  r.status = tally_tests::wait_for_exit(pid);
  r.out = tally_tests::read_file(out);
  r.junit = tally_tests::read_file(xml);
  return r;
}

// What `command` prints on standard output.
std::string output_of(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The text of a case's <system-out>, as an XML parser reads it back.
std::string system_out(const fs::path& document, const std::string& name) {
  std::string text =
      output_of(std::string("\"") + TALLY_XMLLINT + "\" --xpath 'string(//testcase[@name=\"" +
                name + "\"]/system-out)' \"" + document.string() + "\"");
  if (!text.empty() && text.back() == '\n') text.pop_back();  // xmllint ends its answer so
  return text;
}

class LargeOutput : public ::testing::TestWithParam<bool> {};

TEST_P(LargeOutput, JunitDocumentValidatesAndHoldsTheOutputs) {
  const tally_tests::scratch_directory where("tally-large-output");
  const finished_run r = run(where, GetParam());
  EXPECT_EQ(r.status, 101);
  const fs::path xml = where.path() / "junit.xml";
  const std::string validate = std::string("\"") + TALLY_XMLLINT + "\" --noout --schema \"" +
                               TALLY_JUNIT_SCHEMA + "\" \"" + xml.string() + "\" 2>&1";
  EXPECT_EQ(std::system(validate.c_str()), 0);
  EXPECT_NE(r.junit.find(R"(failures="1" tests="4" skipped="0")"), std::string::npos);

  EXPECT_EQ(system_out(xml, "passes_with_3_mib"), large_output::text(3 * mib, 'p'));
  const std::string loud = large_output::text(13 * mib, 'b');
  EXPECT_EQ(system_out(xml, "prints_past_the_bound"),
            loud.substr(0, 4 * mib) + tally::detail::omitted_line(5 * mib) + loud.substr(9 * mib));
  const std::string failed = system_out(xml, "fails_with_3_mib");
  const std::string failed_start =
      large_output::text(3 * mib, 'f') + "\nthread 'fails_with_3_mib' (";
  EXPECT_TRUE(failed.starts_with(failed_start)) << failed.substr(3 * mib);
  EXPECT_EQ(output_of(std::string("\"") + TALLY_XMLLINT +
                      "\" --xpath 'count(//testcase[@name=\"quiet\"]/system-out)' \"" +
                      xml.string() + "\""),
            "0\n");
}

TEST_P(LargeOutput, ClosingSectionsCarryTheOutputsKeptOnDisk) {
  const tally_tests::scratch_directory where("tally-large-output");
  const finished_run r = run(where, GetParam());
  // Followed by the next case's output or by the list of names, whichever finished last.
  const std::string passed =
      "---- passes_with_3_mib stdout ----\n" + large_output::text(3 * mib, 'p') + "\n";
  const std::string failed = "\n---- fails_with_3_mib stdout ----\n" +
                             large_output::text(3 * mib, 'f') + "\nthread 'fails_with_3_mib' (";
  const auto successes = r.out.find("\nsuccesses:\n");
  const auto failures = r.out.find("\nfailures:\n");
  ASSERT_NE(successes, std::string::npos);
  ASSERT_NE(failures, std::string::npos);
  EXPECT_LT(successes, failures);
  const auto passed_at = r.out.find(passed, successes);
  ASSERT_TRUE(passed_at != std::string::npos && passed_at < failures);
  const char after = r.out[passed_at + passed.size()];
  EXPECT_TRUE(after == '-' || after == '\n') << "more output after the case's: " << after;
  EXPECT_NE(r.out.find(failed, failures), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\nfailures:\n    fails_with_3_mib\n\ntest result: FAILED. "
                              "3 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
                              "finished in 0.00s\n\n"))
      << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 300));
}

INSTANTIATE_TEST_SUITE_P(BothWaysOfRunning, LargeOutput, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "in_process" : "supervised"; });

// One case at a time, so the order of the closing sections is fixed: the two ways of running
// must give the same report and the same document, byte for byte.
TEST(LargeOutputBothWays, GiveTheSameTexts) {
  const tally_tests::scratch_directory supervised_dir("tally-large-output");
  const tally_tests::scratch_directory in_process_dir("tally-large-output");
  const finished_run supervised = run(supervised_dir, false, "1");
  const finished_run in_process = run(in_process_dir, true, "1");
  EXPECT_EQ(supervised.status, in_process.status);
  EXPECT_TRUE(supervised.out == in_process.out) << "the pretty reports differ";
  EXPECT_TRUE(without_timestamp(supervised.junit) == without_timestamp(in_process.junit))
      << "the junit documents differ";
}

}  // namespace
