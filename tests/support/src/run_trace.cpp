// The verbose trace of a tool run: its text, and the rule that writes it only into the
// output of a case that fails while holding it.
#include "version_changelog/run_trace.hpp"

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "tally/debug.hpp"
#include "tally/print.hpp"
#include "version_changelog/text.hpp"

namespace version_changelog {
namespace {

// Appends `bytes` under `label`: its size, then up to trace_stream_bytes of it as text, each
// line behind a bar so that where it starts and ends stays visible.
void append_stream(std::string& text, std::string_view label, std::string_view bytes) {
  if (bytes.empty()) {
    text += fmt::format("  {}: empty\n", label);
    return;
  }
  text += fmt::format("  {}: {} bytes\n", label, bytes.size());
  // The cut counts raw bytes and comes before decoding, so a character split at the limit ends as
  // a replacement character.
  const std::string shown = decode_lossy(bytes.substr(0, trace_stream_bytes));
  std::string_view rest = shown;
  // For "a\nb" the first pass prints "a" and drops two bytes; the second finds no break, prints
  // "b" and adds the note. For "a\n" the rest is empty after one pass, so no note appears.
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    text += "    | ";
    text += rest.substr(0, eol);
    text += '\n';
    if (eol == std::string_view::npos) {
      // In a cut stream the last shown line may lack its break only because of the cut, so the
      // note is left out.
      if (bytes.size() <= trace_stream_bytes) text += "    (no line break at the end)\n";
      break;
    }
    rest.remove_prefix(eol + 1);
  }
  if (bytes.size() > trace_stream_bytes) {
    text += fmt::format("    [cut: the first {} of {} bytes shown]\n", trace_stream_bytes,
                        bytes.size());
  }
}

}  // namespace

// Keeps the number of exceptions already unwinding at construction as the baseline the destructor
// compares with.
run_trace::run_trace(std::string text)
    : text_(std::move(text)), failures_in_flight_(std::uncaught_exceptions()) {}

// A copy takes its own baseline, since it may be made at a different unwinding depth than its
// source.
run_trace::run_trace(const run_trace& other)
    : text_(other.text_), failures_in_flight_(std::uncaught_exceptions()) {}

// Only the text is assigned; the baseline stays tied to this object's own construction.
run_trace& run_trace::operator=(const run_trace& other) {
  text_ = other.text_;
  return *this;
}

run_trace::run_trace(run_trace&& other) noexcept
    : text_(std::move(other.text_)), failures_in_flight_(std::uncaught_exceptions()) {
  // A moved-from string has unspecified content, so it is emptied to keep the source's destructor
  // from writing the trace too.
  other.text_.clear();
}

run_trace& run_trace::operator=(run_trace&& other) noexcept {
  text_ = std::move(other.text_);
  other.text_.clear();
  return *this;
}

run_trace::~run_trace() {
  // Built with 0 exceptions in flight and destroyed while one unwinds, 1 > 0 writes the text; a
  // normal scope exit compares 0 with 0 and stays silent. A trace built during unwinding needs a
  // further exception.
  if (text_.empty() || std::uncaught_exceptions() <= failures_in_flight_) return;
  try {
    tally::write_stderr(text_);
  } catch (...) {  // NOLINT(bugprone-empty-catch): a trace must never end the process
  }
}

std::string render_run_trace(const ToolCommand& command, std::string_view ending,
                             std::string_view stdout_bytes, std::string_view stderr_bytes) {
  std::string text = fmt::format("tool run ({}=1):\n  command: {}", verbose_variable,
                                 tally::debug_quoted(command.program()));
  for (const auto& argument : command.args()) {
    text += ' ';
    text += tally::debug_quoted(argument);
  }
  text += '\n';
  if (command.env_changes().empty()) {
    text += "  environment: the suite's own, unchanged\n";
  } else {
    text += "  environment: the suite's own, with these changes in order:\n";
    // Order matters when a name repeats: child_environment applies the changes in this sequence,
    // so the last one for a name wins.
    for (const env_change& change : command.env_changes()) {
      if (change.value) {
        text += fmt::format("    set {}={}\n", change.name, tally::debug_quoted(*change.value));
      } else {
        text += fmt::format("    removed {}\n", change.name);
      }
    }
  }
  // A payload that is set but has no bytes still takes this branch and reads "empty", distinct
  // from none at all.
  if (command.stdin_payload()) {
    append_stream(text, "stdin", *command.stdin_payload());
  } else {
    text += "  stdin: none (closed at once)\n";
  }
  text += fmt::format("  exit status: {}\n", ending);
  append_stream(text, "stdout", stdout_bytes);
  append_stream(text, "stderr", stderr_bytes);
  return text;
}

bool verbose_from_environment() {
  const char* value = std::getenv(verbose_variable);
  // Unset, empty and exactly "0" mean off; other values, even "00" or "false", mean on. The null
  // test must come first, as the later ones read through the pointer.
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace version_changelog
