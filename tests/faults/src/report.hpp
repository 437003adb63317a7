// Reading the suite's pretty report back: the verdict line of every case, the captured output
// that the failures (and, with --show-output, successes) section shows under
// "---- NAME stdout ----", the failure message inside that output, and the summary line.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace faults {

struct summary_counts {
  bool ok = false;
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t ignored = 0;
  std::uint32_t measured = 0;
  std::uint32_t filtered_out = 0;
  friend bool operator==(const summary_counts&, const summary_counts&) = default;
};

struct parsed_report {
  std::uint32_t running = 0;                        // from "running N tests"
  std::map<std::string, bool> verdicts;             // case name -> passed
  std::map<std::string, std::string> captured;      // case name -> its captured output, if shown
  std::optional<summary_counts> summary;
};

// Parses the whole stdout of one run; a text that is not a pretty report yields an error that
// says what was missing.
std::expected<parsed_report, std::string> parse_pretty_report(std::string_view stdout_text);

// The message of the failed-check report inside one case's captured output:
// "\nthread 'NAME' (N) panicked at FILE:L:C:\nMESSAGE\n", possibly followed by the run's
// one-time backtrace hint. `file` is the expected FILE.
std::expected<std::string, std::string> failure_message(std::string_view captured,
                                                        std::string_view case_name,
                                                        std::string_view file);

}  // namespace faults
