// The command line of a tally program: the settings it yields and the parser that refuses
// anything it does not know. Parsing is pure: it reads the argument list and an environment
// snapshot and either yields the settings, asks for the help, or names what is wrong.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/environment.hpp"
#include "model/run_plan.hpp"
#include "platform/expected.hpp"
#include "report/format.hpp"
#include "tally/case.hpp"

namespace tally::detail {

enum class ignored_mode : std::uint8_t { skip, include, only };
enum class color_choice : std::uint8_t { automatic, always, never };

struct options {
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  ignored_mode ignored = ignored_mode::skip;
  bool run_tests = true;
  bool run_benchmarks = false;
  bool list = false;
  bool capture = true;
  color_choice color = color_choice::automatic;
  output_format format = output_format::pretty;
  bool show_output = false;
  std::optional<std::size_t> test_threads;
  std::optional<std::string> logfile;
  bool force_run_in_process = false;
  bool exclude_should_fail = false;
  bool fail_fast = false;
  std::optional<time_options> time;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
};

// --help was given: the full help text, to be printed on standard output.
struct help_request {
  std::string text;
};

using parse_result = std::variant<options, help_request>;

// Reads `args` (args[0] is the program path as invoked). On refusal the error is the message
// that follows "error: ". Side effect: with --logfile, prints the deprecation warning on
// standard output, as the command line is read.
expected<parse_result, std::string> parse_options(std::span<const std::string_view> args,
                                                       const environment& env);

// The help text for a program invoked as `program`.
std::string help_text(std::string_view program);

// Strict unsigned parsing: optional '+', then digits only, no overflow. The error is a short
// description of what is wrong.
expected<std::uint64_t, std::string> parse_unsigned(std::string_view text,
                                                         std::uint64_t max = UINT64_MAX);

}  // namespace tally::detail
