// Running the expression of an exception check and describing what it threw
// (tally/throws.hpp). The expression runs inside this file's handlers, so the catching is
// compiled once here, not in every check.
#include "tally/throws.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "case/thread_exit.hpp"

namespace tally::detail {
namespace {

// The name of `type` as written in source, where the runtime can say it.
std::string demangled(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(type.name());
}

// What the exception being handled is: its type, then for one derived from std::exception its
// what() in quoted form, as `std::runtime_error("disk full")`.
struct thrown {
  std::string description;
  bool is_std_exception = false;
  std::string what;
};

thrown describe_current_exception() {
  thrown out;
  const std::type_info* type = abi::__cxa_current_exception_type();
  out.description = type != nullptr ? demangled(*type) : "an exception of unknown type";
  try {
    throw;
  } catch (const std::exception& error) {
    out.is_std_exception = true;
    out.what = error.what();
    out.description += "(" + debug_quoted(out.what) + ")";
  } catch (...) {
  }
  return out;
}

std::string expected_line(const throw_check& check) {
  switch (check.expected) {
    case throw_expectation::of_type: return fmt::format("\n   expected: {}", check.wanted);
    case throw_expectation::with_text:
      return fmt::format("\n   expected: an exception whose what() contains {}",
                         debug_quoted(check.wanted));
    case throw_expectation::any:
    case throw_expectation::nothing: break;
  }
  return {};
}

std::string mismatch_lines(const throw_check& check, std::string_view threw) {
  return fmt::format("\n expression: {}{}\n      threw: {}", check.text, expected_line(check),
                     threw);
}

// Judges the exception being handled against `check`.
std::optional<std::string> judge_current_exception(const throw_check& check) {
  if (check.expected == throw_expectation::any) return std::nullopt;
  const thrown what = describe_current_exception();
  switch (check.expected) {
    case throw_expectation::of_type:
      if (check.matches != nullptr && check.matches()) return std::nullopt;
      break;
    case throw_expectation::with_text:
      if (what.is_std_exception && what.what.find(check.wanted) != std::string::npos) {
        return std::nullopt;
      }
      break;
    case throw_expectation::any:
    case throw_expectation::nothing: break;
  }
  return mismatch_lines(check, what.description);
}

}  // namespace

std::optional<std::string> throw_mismatch(const throw_check& check,
                                          checked_expression expression) {
  try {
    expression.run(expression.object);
  } catch (const case_failure&) {
    throw;  // a check inside the expression failed: its failure stands, not ours
  } catch (...) {
    rethrow_thread_exit();
    return judge_current_exception(check);
  }
  if (check.expected == throw_expectation::nothing) return std::nullopt;
  return mismatch_lines(check, "nothing");
}

std::string_view throw_assertion(throw_expectation expected) noexcept {
  switch (expected) {
    case throw_expectation::any: return "expression throws";
    case throw_expectation::of_type:
    case throw_expectation::with_text: return "expression throws expected";
    case throw_expectation::nothing: return "expression does not throw";
  }
  return "expression throws";
}

}  // namespace tally::detail
