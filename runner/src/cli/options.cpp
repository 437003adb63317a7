// Command-line parsing. First the words are matched against the option table (long options
// with "--name", "--name=value" or "--name value"; short ones with "-x", grouped "-qx" or
// "-Zvalue"), then the values are validated one setting at a time, so the first refusal
// names the first thing wrong.
#include "cli/options.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace tally::detail {
namespace {

// One row of the option table, which drives both the matching of words and the help text. An
// option is known elsewhere by its position in the table, so rows can be moved without touching
// other code, apart from the order of the help.
struct option_entry {
  char short_name;             // '\0' when there is none
  std::string_view long_name;  // empty when there is none
  std::string_view hint;       // the argument's name; empty for a flag
  std::string_view help;
  bool repeatable = false;
  bool hidden = false;

  // The hint doubles as the switch between flag and option with a value, so an option that takes
  // an argument must have a non-empty hint.
  [[nodiscard]] bool takes_argument() const { return !hint.empty(); }
  // How refusals name the option: by its long name where it has one.
  [[nodiscard]] std::string name() const {
    return long_name.empty() ? std::string(1, short_name) : std::string(long_name);
  }
};

// In the order of the help text.
constexpr std::array option_table{
    option_entry{'\0', "include-ignored", "", "Run ignored and not ignored tests"},
    option_entry{'\0', "ignored", "", "Run only ignored tests"},
    option_entry{'\0', "force-run-in-process", "",
                "Run every test inside the runner's own process\n(experimental)"},
    option_entry{'\0', "exclude-should-panic", "",
                "Leave out the tests that are expected to fail\n(experimental)"},
    option_entry{'\0', "test", "", "Run tests and not benchmarks"},
    option_entry{'\0', "bench", "", "Run benchmarks instead of tests"},
    option_entry{'\0', "list", "", "List all tests and benchmarks"},
    option_entry{'\0', "fail-fast", "", "Don't start new tests after the first failure"},
    option_entry{'h', "help", "", "Display this message"},
    option_entry{'\0', "logfile", "PATH", "Write logs to the specified file (deprecated)"},
    option_entry{'\0', "no-capture", "",
                "don't capture stdout/stderr of each task, allow printing directly"},
    option_entry{'\0', "test-threads", "n_threads",
                "Number of threads used for running tests in parallel"},
    option_entry{'\0', "skip", "FILTER",
                "Skip tests whose names contain FILTER (this flag can be used multiple times)",
                true},
    option_entry{'q', "quiet", "",
                "Display one character per test instead of one line. Alias to --format=terse"},
    option_entry{'\0', "exact", "", "Exactly match filters rather than by substring"},
    option_entry{'\0', "color", "auto|always|never",
                "Colour the report: auto (the default: when\ncapturing and writing to a terminal), always,\nor never"},
    option_entry{'\0', "format", "pretty|terse|json|junit",
                "Report form: pretty (one line per test),\nterse (one character per test), json (one\nJSON object per line, experimental), junit\n(one JUnit XML document, experimental)"},
    option_entry{'\0', "show-output", "", "Show captured stdout of successful tests"},
    option_entry{'Z', "", "unstable-options",
                "Allow the experimental options;\nunstable-options is the only value"},
    option_entry{'\0', "report-time", "",
                "Show each test's running time, highlighted\npast its warning and critical limits\n(experimental; limits from TALLY_TIME_<KIND>)"},
    option_entry{'\0', "ensure-time", "",
                "Fail a test that runs past its critical time\nlimit (experimental)"},
    option_entry{'\0', "shuffle", "", "Run tests in random order"},
    option_entry{'\0', "shuffle-seed", "SEED",
                "Run tests in random order; seed the random number generator with SEED"},
    // The older spelling of --no-capture, still accepted, not advertised.
    option_entry{'\0', "nocapture", "", "", false, true},
};

constexpr std::size_t option_count = option_table.size();

// What the words of the command line matched.
struct matches {
  // Indexed like option_table. A flag stores an empty string each time it is given, so a non-empty
  // vector means "present" for flags and for options with values alike.
  std::array<std::vector<std::string>, option_count> values{};  // one entry per occurrence
  std::vector<std::string> free;

  // A short name finds only an option that has no long one: "Z" works, but `-h` and `-q` must be
  // asked for as "help" and "quiet". Any other name gives an index past the end of `values`, so
  // callers must use names from the table.
  [[nodiscard]] std::size_t index_of(std::string_view long_or_short) const {
    for (std::size_t i = 0; i < option_count; ++i) {
      const auto& entry = option_table[i];
      if (entry.long_name == long_or_short) return i;
      if (entry.long_name.empty() && long_or_short.size() == 1 &&
          entry.short_name == long_or_short[0]) {
        return i;
      }
    }
    return option_count;  // a programming error: every caller names a known option
  }
  [[nodiscard]] bool present(std::string_view name) const {
    return !values[index_of(name)].empty();
  }
  // The first value is the only one for an option that is not repeatable, because match_words
  // refuses a second. For `skip`, parse_options reads the whole vector instead.
  [[nodiscard]] std::optional<std::string> value(std::string_view name) const {
    const auto& found = values[index_of(name)];
    if (found.empty()) return std::nullopt;
    return found.front();
  }
};

// Sorts the words into option occurrences and free words, which later become the name filters.
// Options and filters may be mixed in any order. Only the form is judged here: whether a value
// makes sense, or an option needs -Z, is left to parse_options.
expected<matches, std::string> match_words(std::span<const std::string_view> words) {
  matches result;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // Everything after a bare "--" is a filter, even a word that starts with a dash. The "--"
    // itself is dropped.
    if (word == "--") {
      for (++i; i < words.size(); ++i) result.free.emplace_back(words[i]);
      break;
    }
    if (word.starts_with("--")) {
      std::string_view name = word.substr(2);
      std::optional<std::string_view> inline_value;
      // The split is at the first '=', so a value may hold more of them: `--skip=a=b` gives the
      // name "skip" and the value "a=b".
      if (const auto eq = name.find('='); eq != std::string_view::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      const auto entry = std::find_if(option_table.begin(), option_table.end(),
                                     [&](const option_entry& s) { return s.long_name == name; });
      // The empty name needs its own test: `--=x` leaves one, and it would otherwise match the
      // entry for -Z, whose long name is empty.
      if (name.empty() || entry == option_table.end()) {
        return unexpected(fmt::format("Unrecognized option: '{}'", name));
      }
      auto& slot = result.values[static_cast<std::size_t>(entry - option_table.begin())];
      if (!entry->takes_argument()) {
        // A flag refuses even an empty inline value, so `--list=` is an error.
        if (inline_value) {
          return unexpected(fmt::format("Option '{}' does not take an argument", name));
        }
        slot.emplace_back();
      } else if (inline_value) {
        slot.emplace_back(*inline_value);
      } else if (i + 1 < words.size()) {
        // The next word is taken whatever it looks like, so `--skip --list` skips names containing
        // "--list" and lists nothing. Stepping `i` keeps the word from being read again as an
        // option.
        slot.emplace_back(words[++i]);
      } else {
        return unexpected(fmt::format("Argument to option '{}' missing", name));
      }
      continue;
    }
    // A lone "-" falls through and becomes a filter.
    if (word.size() > 1 && word[0] == '-') {
      // A group of short options; one that takes an argument ends the group.
      for (std::size_t at = 1; at < word.size(); ++at) {
        const char letter = word[at];
        const auto entry =
            std::find_if(option_table.begin(), option_table.end(),
                         [&](const option_entry& s) { return s.short_name == letter; });
        if (entry == option_table.end()) {
          return unexpected(fmt::format("Unrecognized option: '{}'", letter));
        }
        auto& slot = result.values[static_cast<std::size_t>(entry - option_table.begin())];
        // A flag lets the group go on, so `-qh` sets both quiet and help.
        if (!entry->takes_argument()) {
          slot.emplace_back();
          continue;
        }
        // What follows the letter in the same word is its value, less one leading '=':
        // `-Zunstable-options` and `-Z=unstable-options` mean the same.
        std::string_view rest = word.substr(at + 1);
        if (rest.starts_with('=')) rest.remove_prefix(1);
        // The second test catches `-Z=`, where nothing is left after the '=' but an empty value
        // was still given; without it the following word would be taken instead.
        if (!rest.empty() || at + 1 < word.size()) {
          slot.emplace_back(rest);
        } else if (i + 1 < words.size()) {
          slot.emplace_back(words[++i]);
        } else {
          return unexpected(fmt::format("Argument to option '{}' missing", letter));
        }
        break;
      }
      continue;
    }
    result.free.emplace_back(word);
  }
  // Counted per table entry, so `-q --quiet` is refused as a repeat, while `--no-capture
  // --nocapture` is accepted because those are two entries. This runs before any option is acted
  // on, so even `--help --help` is an error.
  for (std::size_t i = 0; i < option_count; ++i) {
    if (result.values[i].size() > 1 && !option_table[i].repeatable) {
      return unexpected(
          fmt::format("Option '{}' given more than once", option_table[i].name()));
    }
  }
  return result;
}

// The refusal for an experimental option used without -Z unstable-options.
std::string needs_unstable(std::string_view what) {
  return fmt::format("{} is experimental and needs `-Z unstable-options`", what);
}

// Gives whether the flag was given, or the refusal when it was given without -Z. An absent flag is
// never refused, so callers can ask about each experimental flag in turn.
expected<bool, std::string> experimental_flag(const matches& m, bool allow_unstable,
                                                   std::string_view name) {
  const bool given = m.present(name);
  if (given && !allow_unstable) {
    return unexpected(needs_unstable(fmt::format("the option `--{}`", name)));
  }
  return given;
}

// Paired by position with default_thresholds and with time_options::by_kind: TALLY_TIME_UNIT
// replaces entry 1. Each name must also appear, with its prefix, in the list of
// environment::from_process, or its variable would never be seen.
constexpr std::array<std::string_view, 4> kind_names{"UNKNOWN", "UNIT", "INTEGRATION", "DOC"};

// Default limits per case kind: a unit case should be quick; integration and doc cases start
// programs or compile, so they get ten times as long.
constexpr std::array<time_threshold, 4> default_thresholds{
    time_threshold{std::chrono::milliseconds(50), std::chrono::milliseconds(100)},
    time_threshold{std::chrono::milliseconds(50), std::chrono::milliseconds(100)},
    time_threshold{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)},
    time_threshold{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)},
};

// Reads "warning,critical" in milliseconds. Both numbers must be there and the two may be equal:
// "50,100" and "80,80" pass, "100,50" is refused.
expected<time_threshold, std::string> parse_threshold(std::string_view variable,
                                                           std::string_view value) {
  // Only the first comma splits, so in "1,2,3" the second part is "2,3" and parse_unsigned refuses
  // it. Spaces are refused in the same way, as in "50, 100".
  const auto comma = value.find(',');
  const auto bad = [&] {
    return fmt::format(
        "{} is `{}`, should be two numbers of milliseconds joined by a comma, the warning time "
        "first (for example 50,100).",
        variable, value);
  };
  if (comma == std::string_view::npos) return unexpected(bad());
  const auto warn = parse_unsigned(value.substr(0, comma));
  const auto critical = parse_unsigned(value.substr(comma + 1));
  if (!warn || !critical) return unexpected(bad());
  if (*warn > *critical) {
    return unexpected(fmt::format(
        "{} is `{}`: the warning time must not be above the critical time.", variable, value));
  }
  return time_threshold{std::chrono::milliseconds(*warn), std::chrono::milliseconds(*critical)};
}

// Gives nothing when neither time option is in use, and the limits with any overrides when at
// least one is. The TALLY_TIME_ variables are looked at only in the second case, so a malformed
// one does not stop a run that shows no times.
expected<std::optional<time_options>, std::string> read_time_options(
    const matches& m, bool allow_unstable, const environment& env) {
  const auto report = experimental_flag(m, allow_unstable, "report-time");
  if (!report) return unexpected(report.error());
  const auto ensure = experimental_flag(m, allow_unstable, "ensure-time");
  if (!ensure) return unexpected(ensure.error());
  if (!*report && !*ensure) return std::nullopt;
  // --ensure-time alone also shows the times, so that a case failed by time says why.
  time_options result{.ensure = *ensure, .by_kind = default_thresholds};
  // An override replaces both limits of its kind; kinds without a variable keep their defaults.
  for (std::size_t kind = 0; kind < kind_names.size(); ++kind) {
    const std::string variable = fmt::format("TALLY_TIME_{}", kind_names[kind]);
    if (const auto value = env.get(variable)) {
      auto threshold = parse_threshold(variable, *value);
      if (!threshold) return unexpected(threshold.error());
      result.by_kind[kind] = *threshold;
    }
  }
  return result;
}

}  // namespace

// Reads a decimal number no greater than `max`, with an optional single '+'. The whole text must
// be digits: a minus sign, a space or a trailing letter is refused, not skipped. The errors are
// bare phrases that callers put inside a message naming the option or variable. `max` must be at
// least 9, as the limit check subtracts a digit from it.
expected<std::uint64_t, std::string> parse_unsigned(std::string_view text,
                                                          std::uint64_t max) {
  if (text.empty()) return unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // Reached by a lone "+", which would otherwise pass the loop unread and count as 0.
  if (digits.empty()) return unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return unexpected("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `value` cannot wrap. With max 255 and value 25, the digit 5
    // gives (255 - 5) / 10 = 25 and is accepted as 255; the digit 6 gives 24, and 25 is above it,
    // so 256 is refused.
    if (value > (max - digit) / 10) return unexpected("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

// The option list is built from option_table, so a new row shows up by itself unless it is hidden.
// The sections after it are fixed text and must be kept in step with the code by hand.
std::string help_text(std::string_view program) {
  std::string text = fmt::format("Usage: {} [OPTIONS] [FILTERS...]\n\nOptions:\n", program);
  constexpr std::size_t column = 34;
  for (const option_entry& entry : option_table) {
    if (entry.hidden) continue;
    // Both branches give six characters, and the separator adds two, so long names line up whether
    // or not there is a short one.
    std::string left = entry.short_name != '\0' ? fmt::format("    -{}", entry.short_name)
                                                : std::string("      ");
    if (!entry.long_name.empty()) {
      left += entry.short_name != '\0' ? ", " : "  ";
      left += fmt::format("--{}", entry.long_name);
    }
    if (entry.takes_argument()) left += fmt::format(" {}", entry.hint);
    // At least two spaces must separate the option from its description. `--test-threads
    // n_threads` comes to 32 characters and just fits in front of column 34; `--color
    // auto|always|never` comes to 33, so its description starts on the next line.
    if (left.size() + 2 > column) {
      text += left + '\n' + std::string(column, ' ');
    } else {
      text += left + std::string(column - left.size(), ' ');
    }
    // A description may run over several lines; each continues in the second column.
    for (std::string_view rest = entry.help;;) {
      // When there is no further newline, substr with npos takes the rest, which ends the loop
      // after this line. An empty description still ends its row with a newline.
      const auto newline = rest.find('\n');
      text += rest.substr(0, newline);
      text += '\n';
      if (newline == std::string_view::npos) break;
      rest.remove_prefix(newline + 1);
      text += std::string(column, ' ');
    }
  }
  text += R"(
Filters:
    A test runs when its name contains one of the FILTERS (with --exact: equals
    one of them); several filters select every test that any of them matches.
    With no filter every test runs. --skip then leaves out the tests whose names
    contain (with --exact: equal) its FILTER.

Parallel running:
    Tests run in worker processes, as many at once as --test-threads says, else
    the TALLY_TEST_THREADS environment variable, else the number of processors.
    A test that crashes, exits, stops or runs past its time limit (its .timeout,
    else TALLY_CASE_TIMEOUT seconds) fails on its own and the run goes on with a
    fresh worker. Use --test-threads=1 to run one test at a time. With
    -Z unstable-options, --force-run-in-process runs the tests on threads of
    this process instead: quicker to start, but a crash ends the whole run.

Order:
    Tests start in the order of the program's case table, which is sorted by
    name. --shuffle (or TALLY_SHUFFLE set to anything but 0) starts them in a
    random order and shows the seed it drew; pass that seed to --shuffle-seed
    (or TALLY_SHUFFLE_SEED) to get the same order again, on any machine.
    Shuffling does not change how many tests run at once.

Capture:
    What a test writes to its standard output and error (printf, std::cout,
    write to descriptors 1 and 2, its threads and child processes, tally::print
    and tally::eprint) is kept and shown only when the test fails (or with
    --show-output); in-process, only the C++ streams and tally's print
    functions are caught. --no-capture, or TALLY_NOCAPTURE set to anything but
    0, lets it through to the console while the test runs. In a worker process
    a test's standard input is /dev/null.

How tests are marked:
    TALLY_CASE(name) { ... }
        A test. It passes by returning and fails at its first failed check.
    TALLY_BENCH(name) { ... }
        A benchmark, given a tally::bencher. It is measured with --bench;
        otherwise it runs once, as a test.
    TALLY_CASE(name, .should_fail = {tally::expected_failure_kind::any})
        A test that passes only by failing. With expected_failure_kind::containing
        and a text, it passes only by a failure whose text contains that text.
    TALLY_CASE(name, .ignored = true, .ignore_reason = "why")
        An ignored test: listed and counted, but run only with --ignored or
        --include-ignored.
)";
  return text;
}

// Turns the command line and the environment snapshot into the settings of a run, a help request
// or one refusal. The settings are checked in a fixed order, so with several mistakes the user
// sees the one checked first here, not the one typed first.
expected<parse_result, std::string> parse_options(std::span<const std::string_view> args,
                                                       const environment& env) {
  // The first argument is the program's own name, used only in the usage line. An empty list is
  // accepted and reads as a command line with no options.
  const std::string_view program = args.empty() ? std::string_view("tally") : args.front();
  const auto words = args.empty() ? args : args.subspan(1);
  auto matched = match_words(words);
  if (!matched) return unexpected(matched.error());
  const matches& m = *matched;

  // Help wins over bad values and a missing -Z, as none of those has been checked yet. An unknown
  // or repeated option has already been refused by match_words.
  if (m.present("help")) return help_request{help_text(program)};

  bool allow_unstable = false;
  if (const auto z = m.value("Z")) {
    // Any value of TALLY_UNSTABLE will do, even "0" or an empty one, since get() asks only whether
    // it is set. The experimental checks below depend on `allow_unstable`, so this block has to
    // come before them.
    if (!env.get("TALLY_UNSTABLE")) {
      return unexpected(
          "the option `Z` is not accepted by this build (set TALLY_UNSTABLE to allow it)");
    }
    if (*z != "unstable-options") return unexpected("Unrecognized option to `Z`");
    allow_unstable = true;
  }

  options result;
  // Wraps experimental_flag for the boolean settings: it writes the answer to `into` and returns a
  // message only on refusal, so a filled optional means failure here.
  const auto flag = [&](std::string_view name, bool& into) -> std::optional<std::string> {
    auto given = experimental_flag(m, allow_unstable, name);
    if (!given) return given.error();
    into = *given;
    return std::nullopt;
  };
  if (auto e = flag("force-run-in-process", result.force_run_in_process)) {
    return unexpected(*e);
  }
  if (auto e = flag("exclude-should-panic", result.exclude_should_fail)) {
    return unexpected(*e);
  }
  auto time = read_time_options(m, allow_unstable, env);
  if (!time) return unexpected(time.error());
  result.time = *time;

  if (auto e = flag("shuffle", result.shuffle)) return unexpected(*e);
  // The variable can only turn shuffling on, and without -Z it is passed over silently, whereas
  // the option itself is refused.
  if (!result.shuffle && allow_unstable) result.shuffle = env.flag("TALLY_SHUFFLE");

  // The option wins over TALLY_SHUFFLE_SEED, which is then not even parsed. A value that is not a
  // number is reported before a missing -Z.
  if (const auto seed = m.value("shuffle-seed")) {
    const auto parsed = parse_unsigned(*seed);
    if (!parsed) {
      return unexpected(
          fmt::format("argument for --shuffle-seed must be a number (error: {})", parsed.error()));
    }
    if (!allow_unstable) return unexpected(needs_unstable("the option `--shuffle-seed`"));
    result.shuffle_seed = *parsed;
  } else if (allow_unstable) {
    // Without -Z a malformed seed in the environment goes unnoticed, so a variable left set cannot
    // break an ordinary run.
    if (const auto value = env.get("TALLY_SHUFFLE_SEED")) {
      const auto parsed = parse_unsigned(*value);
      if (!parsed) {
        return unexpected(
            fmt::format("TALLY_SHUFFLE_SEED is `{}`, should be a number.", *value));
      }
      result.shuffle_seed = *parsed;
    }
  }

  const bool quiet = m.present("quiet");
  result.exact = m.present("exact");
  result.list = m.present("list");
  // Copies every occurrence in the order given, as `skip` is the one repeatable option.
  result.skip = m.values[m.index_of("skip")];
  result.run_benchmarks = m.present("bench");
  // With neither option only tests are selected, `--bench` alone selects only benchmarks, and
  // `--bench --test` selects both.
  result.run_tests = !result.run_benchmarks || m.present("test");

  result.logfile = m.value("logfile");
  // A worker started by re-executing the program reads the same command line: the
  // supervisor has warned already.
  if (result.logfile && !env.get("TALLY_WORKER")) {
    std::fputs("warning: `--logfile` is deprecated", stdout);
    std::fflush(stdout);
  }

  const bool include_ignored = m.present("include-ignored");
  const bool only_ignored = m.present("ignored");
  if (include_ignored && only_ignored) {
    return unexpected("the options --include-ignored and --ignored are mutually exclusive");
  }
  // The two flags cannot both be set here, so the order of the tests does not matter.
  result.ignored = include_ignored ? ignored_mode::include
                   : only_ignored  ? ignored_mode::only
                                   : ignored_mode::skip;
  result.filters = m.free;

  // Any one of the three turns capture off, and no option turns it back on over TALLY_NOCAPTURE.
  result.capture = !(m.present("no-capture") || m.present("nocapture") ||
                     env.flag("TALLY_NOCAPTURE"));

  if (const auto threads = m.value("test-threads")) {
    // The limit of SIZE_MAX makes a number too large for this platform a refusal instead of
    // letting the cast below cut it short.
    const auto parsed = parse_unsigned(*threads, SIZE_MAX);
    if (!parsed) {
      return unexpected(fmt::format(
          "argument for --test-threads must be a number > 0 (error: {})", parsed.error()));
    }
    if (*parsed == 0) return unexpected("argument for --test-threads must not be 0");
    result.test_threads = static_cast<std::size_t>(*parsed);
  }

  if (const auto color = m.value("color")) {
    if (*color == "auto") {
      result.color = color_choice::automatic;
    } else if (*color == "always") {
      result.color = color_choice::always;
    } else if (*color == "never") {
      result.color = color_choice::never;
    } else {
      return unexpected(
          fmt::format("argument for --color must be auto, always, or never (was {})", *color));
    }
  }

  // An explicit format beats --quiet: `-q --format=pretty` gives the pretty form.
  if (const auto format = m.value("format")) {
    if (*format == "pretty") {
      result.format = output_format::pretty;
    } else if (*format == "terse") {
      result.format = output_format::terse;
    } else if (*format == "json" || *format == "junit") {
      // Only these two forms are experimental, so the check sits inside this branch. A misspelt
      // format is told the valid names and not asked for -Z.
      if (!allow_unstable) {
        return unexpected(needs_unstable(fmt::format("the format `{}`", *format)));
      }
      result.format = *format == "json" ? output_format::json : output_format::junit;
    } else {
      return unexpected(fmt::format(
          "argument for --format must be pretty, terse, json or junit (was {})", *format));
    }
  } else if (quiet) {
    result.format = output_format::terse;
  }

  result.show_output = m.present("show-output");
  // Checked last, so a missing -Z for --fail-fast is reported only when everything else on the
  // command line was accepted.
  if (auto e = flag("fail-fast", result.fail_fast)) return unexpected(*e);
  return result;
}

}  // namespace tally::detail
