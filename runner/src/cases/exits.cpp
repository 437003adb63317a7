// The exit-expectation check: the statement's run in a child process (what the child does
// before and after it, and how it tells the parent that the statement returned or threw), and
// the failure text that compares how the child ended with what was expected.
#include "tally/exits.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "case/abandon.hpp"
#include "case/capture.hpp"
#include "case/thread_exit.hpp"
#include "platform/child_process.hpp"
#include "platform/process.hpp"
#include "tally/skip.hpp"

namespace tally::detail {
namespace {

// The most of each output stream the check reads, and the most of it a failure text quotes.
constexpr std::size_t read_bound = std::size_t{1} << 20;
constexpr std::size_t quoted_bound = 4096;

// The first byte the child writes to the report pipe once the statement is done with: it
// returned, or it threw (followed by the type, a zero byte and the text). A child that ends
// inside the statement writes nothing.
constexpr char returned_mark = 'R';
constexpr char threw_mark = 'T';

struct statement_call {
  exit_statement call;
  void* statement;
};

std::string demangled(const char* name) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// The type and text of the exception being handled.
std::string thrown_description() {
  std::string type;
  if (const std::type_info* info = abi::__cxa_current_exception_type()) {
    type = demangled(info->name());
  }
  std::string what;
  try {
    throw;
  } catch (const case_failure& failure) {
    what = failure.message();
  } catch (const case_skip& skipped) {
    what = skipped.reason();
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  return type + '\0' + what;
}

// Runs in the child: the statement, then the report of how it left, then the end. Output the
// statement wrote through std::cout or stdio goes to the child's descriptors, not to a case's
// in-memory capture, and a check that fails in code built without exceptions ends the child.
[[noreturn]] void run_statement(int report_fd, void* context) {
  if (case_context* running = current_case()) running->sink = nullptr;
  const abandon_handler_scope no_runner(nullptr, nullptr);
  const auto* call = static_cast<const statement_call*>(context);
  std::string report(1, returned_mark);
  try {
    call->call(call->statement);
  } catch (...) {
    rethrow_thread_exit();
    report = threw_mark + thrown_description();
  }
  std::fflush(nullptr);
  write_all(report_fd, report.data(), report.size());
  ::_exit(0);
}

void run_statement_entry(int report_fd, void* context) { run_statement(report_fd, context); }

std::string expected_text(const exit_expectation& expected) {
  switch (expected.what) {
    case exit_expectation::kind::status:
      return fmt::format("exited with status {}", expected.value);
    case exit_expectation::kind::nonzero_status: return "exited with a nonzero status";
    case exit_expectation::kind::signal:
      return fmt::format("killed by {}", describe_signal(expected.value));
  }
  return {};
}

bool ended_as_expected(const child_ending& ending, const exit_expectation& expected) {
  switch (expected.what) {
    case exit_expectation::kind::status: return !ending.signalled && ending.code == expected.value;
    case exit_expectation::kind::nonzero_status: return !ending.signalled && ending.code != 0;
    case exit_expectation::kind::signal: return ending.signalled && ending.code == expected.value;
  }
  return false;
}

std::string ended_text(const child_outcome& outcome) {
  if (!outcome.report.empty() && outcome.report.front() == returned_mark) {
    return "returned without ending its process";
  }
  if (!outcome.report.empty() && outcome.report.front() == threw_mark) {
    const std::string_view rest = std::string_view(outcome.report).substr(1);
    const auto zero = rest.find('\0');
    const std::string_view type = rest.substr(0, zero);
    const std::string_view what = zero == std::string_view::npos ? "" : rest.substr(zero + 1);
    return what.empty() ? fmt::format("threw an exception {}", type)
                        : fmt::format("threw an exception {}: {}", type, what);
  }
  if (outcome.ending.signalled) {
    return fmt::format("killed by {}", describe_signal(outcome.ending.code));
  }
  return fmt::format("exited with status {}", outcome.ending.code);
}

// The stream in diagnostic form, at most quoted_bound bytes of it.
std::string quoted(const bounded_text& stream) {
  const std::string_view shown = std::string_view(stream.text).substr(0, quoted_bound);
  std::string text = debug_quoted(shown);
  if (stream.total > shown.size()) {
    text += fmt::format(" ({} more bytes)", stream.total - shown.size());
  }
  return text;
}

}  // namespace

std::optional<std::string> check_exit(exit_statement call, void* statement,
                                      exit_expectation expected, std::string_view stderr_text,
                                      std::string_view statement_text) {
  statement_call context{call, statement};
  auto outcome = run_in_child(run_statement_entry, &context, read_bound);
  if (!outcome) {
    return fmt::format("assertion `{}` exits failed: cannot start its process: {}",
                       statement_text, outcome.error());
  }
  if (!outcome->ending_unknown.empty()) {
    // Never judged on a made-up status: the check fails and says why it cannot tell.
    return fmt::format("assertion `{}` exits failed: cannot learn how its process ended: {}",
                       statement_text, outcome->ending_unknown);
  }
  const bool ended_in_statement = outcome->report.empty();
  const bool end_matches = ended_in_statement && ended_as_expected(outcome->ending, expected);
  const bool err_matches =
      stderr_text.empty() || outcome->err.text.find(stderr_text) != std::string::npos;
  if (end_matches && err_matches) return std::nullopt;
  std::string text = fmt::format("assertion `{}` exits failed", statement_text);
  if (!err_matches) {
    text += fmt::format(": standard error did not contain {}", debug_quoted(stderr_text));
  }
  text += fmt::format("\n expected: {}\n    ended: {}", expected_text(expected),
                      ended_text(*outcome));
  if (outcome->err.total != 0) text += fmt::format("\n   stderr: {}", quoted(outcome->err));
  if (outcome->out.total != 0) text += fmt::format("\n   stdout: {}", quoted(outcome->out));
  return text;
}

}  // namespace tally::detail
