// Command-line parsing: the settings each accepted form yields, the spellings of arguments,
// precedence between options and environment, and strict number parsing. The refusal texts
// themselves are covered by the golden rows, through the real program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/options.hpp"

namespace {

// Builds an environment from a braced list, so each test spells out at the call the variables it
// depends on.
tally::detail::environment env_of(std::map<std::string, std::string, std::less<>> values) {
  return tally::detail::environment(std::move(values));
}

using tally::detail::environment;
using tally::detail::options;

// Runs the parser and hands back its raw result: either a parse_result, which holds settings or a
// help request, or the text of a refusal. Tests of refusals and of help call this directly; the
// others go through settings().
tally::detail::expected<tally::detail::parse_result, std::string> parse(
    std::vector<std::string_view> words, environment env = environment{}) {
  std::vector<std::string_view> args;
  args.reserve(words.size() + 1);
  // The first element stands for the program name, as in argv. The help test relies on it when it
  // expects "Usage: prog".
  args.push_back("prog");
  for (const auto word : words) args.push_back(word);
  return tally::detail::parse_options(args, env);
}

// For command lines that should be accepted. A refusal is recorded with ADD_FAILURE because the
// ASSERT macros return without a value and so cannot be used in a function that returns one. The
// caller then goes on with default settings, and its own expectations may fail as well.
options settings(std::vector<std::string_view> words, environment env = environment{}) {
  auto parsed = parse(words, std::move(env));
  if (!parsed) {
    ADD_FAILURE() << "refused: " << parsed.error();
    return {};
  }
  // std::get throws std::bad_variant_access when the parser answered with a help request, so words
  // such as "-h" must go through parse() instead.
  return std::get<options>(*parsed);
}

// An environment in which unstable options can be used, with further variables if given. The empty
// value shows that TALLY_UNSTABLE need only be set.
environment unstable(std::map<std::string, std::string, std::less<>> more = {}) {
  // emplace leaves an entry that is already there, so a caller may pass its own TALLY_UNSTABLE.
  more.emplace("TALLY_UNSTABLE", "");
  return environment(std::move(more));
}

TEST(Options, DefaultsWithoutArguments) {
  const options s = settings({});
  EXPECT_TRUE(s.filters.empty());
  EXPECT_TRUE(s.capture);
  EXPECT_TRUE(s.run_tests);
  EXPECT_FALSE(s.run_benchmarks);
  EXPECT_EQ(s.format, tally::detail::output_format::pretty);
  EXPECT_EQ(s.ignored, tally::detail::ignored_mode::skip);
  EXPECT_FALSE(s.test_threads.has_value());
  EXPECT_FALSE(s.time.has_value());
}

TEST(Options, ArgumentSpellings) {
  // Comparing an optional with a plain value is false when the optional is empty, so this also
  // checks that the setting was made.
  EXPECT_EQ(settings({"--test-threads", "3"}).test_threads, 3u);
  EXPECT_EQ(settings({"--test-threads=4"}).test_threads, 4u);
  // An option that needs an argument takes the next word whatever it looks like: "--skip" followed
  // by "--c" skips "--c" and does not try to read an option of that name.
  EXPECT_EQ(settings({"--skip", "a", "--skip=b", "--skip", "--c"}).skip,
            (std::vector<std::string>{"a", "b", "--c"}));
  // Options and filters mix in any order; "--" ends the options.
  EXPECT_EQ(settings({"one", "--exact", "two", "--", "--list", "-q"}).filters,
            (std::vector<std::string>{"one", "two", "--list", "-q"}));
  // The same word after "--" is only a filter, so the listing flag stays off.
  EXPECT_FALSE(settings({"--", "--list"}).list);
  // A lone dash has no option letter after it and counts as a filter.
  EXPECT_EQ(settings({"-"}).filters, std::vector<std::string>{"-"});
  // Short options group, and one that takes an argument takes the rest of the word.
  const options grouped = settings({"-qZunstable-options", "--shuffle"}, unstable());
  // In "-qZunstable-options" the q is read first and sets terse; Z then takes the remaining
  // "unstable-options" as its argument, which in turn lets "--shuffle" through.
  EXPECT_EQ(grouped.format, tally::detail::output_format::terse);
  EXPECT_TRUE(grouped.shuffle);
  // An equals sign directly after the short letter is not part of the argument.
  EXPECT_TRUE(settings({"-Z=unstable-options", "--shuffle"}, unstable()).shuffle);
}

TEST(Options, FormatAndQuietPrecedence) {
  using tally::detail::output_format;
  EXPECT_EQ(settings({"-q"}).format, output_format::terse);
  EXPECT_EQ(settings({"--quiet"}).format, output_format::terse);
  // An explicit --format beats the terse format that -q stands for. The json row below shows the
  // same for a format that needs the unlock.
  EXPECT_EQ(settings({"-q", "--format", "pretty"}).format, output_format::pretty);
  EXPECT_EQ(settings({"--format=terse"}).format, output_format::terse);
  EXPECT_EQ(settings({"-q", "-Z", "unstable-options", "--format", "json"}, unstable()).format,
            output_format::json);
}

TEST(Options, CaptureFromOptionOrEnvironment) {
  EXPECT_FALSE(settings({"--no-capture"}).capture);
  EXPECT_FALSE(settings({"--nocapture"}).capture);
  // The two spellings may be given together; this does not count as a repeated option.
  EXPECT_FALSE(settings({"--nocapture", "--no-capture"}).capture);
  EXPECT_FALSE(settings({}, env_of({{"TALLY_NOCAPTURE", "1"}})).capture);
  // Being set is enough to turn capture off, even with an empty value. The next row shows that "0"
  // leaves it on.
  EXPECT_FALSE(settings({}, env_of({{"TALLY_NOCAPTURE", ""}})).capture);
  EXPECT_TRUE(settings({}, env_of({{"TALLY_NOCAPTURE", "0"}})).capture);
}

TEST(Options, BenchAndTestSelection) {
  const options bench = settings({"--bench"});
  EXPECT_TRUE(bench.run_benchmarks);
  // --bench alone turns the tests off, although they run by default; adding --test brings them
  // back.
  EXPECT_FALSE(bench.run_tests);
  const options both = settings({"--bench", "--test"});
  EXPECT_TRUE(both.run_benchmarks);
  EXPECT_TRUE(both.run_tests);
}

TEST(Options, ShuffleNeedsTheUnlockAndReadsItsVariablesOnlyThen) {
  // Without -Z the variables are not even looked at, so a bad value does no harm.
  const options locked = settings({}, env_of({{"TALLY_SHUFFLE", "1"},
                                                   {"TALLY_SHUFFLE_SEED", "junk"}}));
  EXPECT_FALSE(locked.shuffle);
  EXPECT_FALSE(locked.shuffle_seed.has_value());

  const options from_env = settings({"-Z", "unstable-options"},
                                    unstable({{"TALLY_SHUFFLE", "1"}, {"TALLY_SHUFFLE_SEED", "9"}}));
  EXPECT_TRUE(from_env.shuffle);
  EXPECT_EQ(from_env.shuffle_seed, 9u);
  // A value of "0" counts as not set, as it does for TALLY_NOCAPTURE.
  EXPECT_FALSE(settings({"-Z", "unstable-options"}, unstable({{"TALLY_SHUFFLE", "0"}})).shuffle);
  // The option wins over the variable.
  EXPECT_EQ(settings({"-Z", "unstable-options", "--shuffle-seed", "3"},
                     unstable({{"TALLY_SHUFFLE_SEED", "9"}}))
                .shuffle_seed,
            3u);
  // The largest 64-bit value, 2^64 - 1, must get through without overflow or loss.
  EXPECT_EQ(settings({"-Z", "unstable-options", "--shuffle-seed", "18446744073709551615"},
                     unstable())
                .shuffle_seed,
            UINT64_MAX);
}

TEST(Options, TimeThresholdsPerKind) {
  using namespace std::chrono_literals;
  // Each variable holds the warning and the critical threshold in milliseconds, separated by a
  // comma: "200,300" warns at 200 ms and is critical at 300 ms. Equal values, as in "7,7", are
  // accepted.
  const options s = settings({"-Z", "unstable-options", "--report-time"},
                             unstable({{"TALLY_TIME_INTEGRATION", "200,300"},
                                       {"TALLY_TIME_UNIT", "7,7"}}));
  ASSERT_TRUE(s.time.has_value());
  EXPECT_FALSE(s.time->ensure);
  EXPECT_EQ(s.time->of(tally::case_kind::integration).warn, 200ms);
  EXPECT_EQ(s.time->of(tally::case_kind::integration).critical, 300ms);
  EXPECT_EQ(s.time->of(tally::case_kind::unit).critical, 7ms);
  EXPECT_EQ(s.time->of(tally::case_kind::doc).critical, 1000ms);  // default kept
  // --ensure-time works without --report-time: it fills in the time settings itself, otherwise
  // there would be nothing to dereference here.
  EXPECT_TRUE(settings({"-Z", "unstable-options", "--ensure-time"}, unstable()).time->ensure);
  // Thresholds are only read when times are asked for.
  EXPECT_FALSE(settings({}, env_of({{"TALLY_TIME_UNIT", "bad"}})).time.has_value());
}

TEST(Options, HelpComesBeforeValidation) {
  // The colour comes first and is not a valid one, yet the result is the help text and not a
  // refusal.
  auto parsed = parse({"--color", "purple", "-h"});
  ASSERT_TRUE(parsed.has_value());
  const auto* help = std::get_if<tally::detail::help_request>(&*parsed);
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->text.starts_with("Usage: prog [OPTIONS] [FILTERS...]\n\nOptions:\n"));
  EXPECT_EQ(help->text.find("nocapture"), std::string::npos);  // the old spelling is hidden
  // Every option of the table is listed, in order.
  std::size_t at = 0;
  for (const char* name : {"--include-ignored", "--ignored", "--force-run-in-process",
                           "--exclude-should-panic", "--test", "--bench", "--list",
                           "--fail-fast", "--help", "--logfile", "--no-capture",
                           "--test-threads", "--skip", "--quiet", "--exact", "--color",
                           "--format", "--show-output", "-Z", "--report-time", "--ensure-time",
                           "--shuffle", "--shuffle-seed"}) {
    // Each search starts where the previous name was found, so a name that stands only before its
    // predecessor gives npos and fails the test.
    const auto found = help->text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
}

TEST(Options, FirstRefusalWins) {
  // An unknown option is found while the words are matched, before any value is judged.
  EXPECT_EQ(parse({"--test-threads=0", "--bogus"}).error(), "Unrecognized option: 'bogus'");
  EXPECT_EQ(parse({"--test-threads=0", "--color", "x"}).error(),
            "argument for --test-threads must not be 0");
}

TEST(ParseUnsigned, AcceptsWholeDecimalNumbersOnly) {
  using tally::detail::parse_unsigned;
  // A plus sign and leading zeros are allowed, and "007" is decimal 7. The last row is the largest
  // value that fits.
  const std::pair<std::string_view, std::uint64_t> good[] = {
      {"0", 0}, {"7", 7}, {"+12", 12}, {"007", 7}, {"18446744073709551615", UINT64_MAX}};
  for (const auto& [text, value] : good) EXPECT_EQ(parse_unsigned(text), value) << text;
  // A lone "+" is an invalid digit and not an empty string. Spaces are not trimmed on either side,
  // and the last row is 2^64, one more than fits.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"1 ", "invalid digit found in string"},
      {"0x10", "invalid digit found in string"},
      {"18446744073709551616", "number too large to fit in target type"},
  };
  for (const auto& [text, error] : bad) {
    const auto parsed = parse_unsigned(text);
    // This has to stop the test, because error() below may only be read when parsing failed.
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  // The second argument is the largest value allowed, itself included: 255 passes and 256 is
  // refused with the same text as a 64-bit overflow.
  EXPECT_EQ(parse_unsigned("256", 255).error(), "number too large to fit in target type");
  EXPECT_EQ(parse_unsigned("255", 255), 255u);
}

}  // namespace
