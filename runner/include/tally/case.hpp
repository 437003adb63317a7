// Case descriptors: what a program built on tally tells the runner about each of its cases.
// Descriptors are literal types, constants of the build. Every TALLY_CASE and TALLY_BENCH (and
// TALLY_CASE_F, TALLY_CASES: fixture.hpp, rows.hpp) also links its descriptor into the
// program's list of declared cases during static initialisation, so a program may leave its
// `main` to tally::main, or hand `test_main` a table of its own, which the runner then checks
// against that list (see run.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Of <chrono>, cases need only durations. Since C++20 the whole header also brings calendars,
// time zones and streams, which cost a small test file a third of its compile time; where the
// standard library keeps durations in a header of their own, that is all we take.
#if defined(__GLIBCXX__) && __has_include(<bits/chrono.h>)
#include <bits/chrono.h>
#elif defined(_LIBCPP_VERSION) && __has_include(<__chrono/duration.h>)
#include <__chrono/duration.h>
#else
#include <chrono>
#endif

#include "tally/unwinding.hpp"

namespace tally {

// The kind of a case. It selects the TALLY_TIME_<KIND> thresholds of --report-time and
// --ensure-time.
enum class case_kind : std::uint8_t { unknown, unit, integration, doc };

// Whether a case is expected to fail, and with which text.
enum class expected_failure_kind : std::uint8_t {
  none,        // the case passes only by returning
  any,         // the case passes only by failing, with any text
  containing,  // the case passes only by failing with a text that contains `text`
};

struct expected_failure {
  expected_failure_kind kind = expected_failure_kind::none;
  std::string_view text{};
};

// Where a case's name stands in its source file; lines and columns count from 1, and
// end_col is one past the name's last character.
struct source_span {
  std::string_view file;
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
};

// The outcome of a case's entry: success, or failure with a text.
class case_result {
 public:
  static case_result success() { return case_result{}; }
  static case_result failure(std::string text) { return case_result{std::move(text)}; }

  [[nodiscard]] bool ok() const noexcept { return !failure_.has_value(); }
  // Precondition: !ok().
  [[nodiscard]] const std::string& failure_text() const { return *failure_; }

 private:
  case_result() : failure_() {}
  explicit case_result(std::string text) : failure_(std::move(text)) {}
  std::optional<std::string> failure_;
};

// Turns a case function's termination value into a result. A case without a value (void)
// counts as status 0; status 0 is success, anything else a failure whose text names it.
case_result termination_result();
case_result termination_result(std::int32_t status_code);

// A termination value of the program's own: anything with a `status_code()`.
template <class T>
  requires requires(const T& value) {
    { value.status_code() } -> std::convertible_to<std::int32_t>;
  }
case_result termination_result(const T& value) {
  return termination_result(static_cast<std::int32_t>(value.status_code()));
}

class bencher;  // bench.hpp

// Everything the runner knows of one case. Exactly one of `entry`, `bench_entry` and
// `row_entry` is set: `entry` for a test, `bench_entry` for a benchmark, `row_entry` for a
// table of rows (TALLY_CASES) and each of its rows.
struct CaseDescriptor {
  std::string_view name;
  bool ignored = false;
  std::optional<std::string_view> ignore_reason{};
  source_span span{};
  expected_failure should_fail{};
  case_kind kind = case_kind::unit;
  case_result (*entry)() = nullptr;
  case_result (*bench_entry)(bencher&) = nullptr;
  // The hard time limit of a supervised run for this case; overrides TALLY_CASE_TIMEOUT.
  std::optional<std::chrono::seconds> timeout{};
  // Whether the case's file was compiled with exceptions. A failed check in one compiled
  // without them cannot unwind the case; it ends the worker process the case runs in
  // (check.hpp), so such a case runs only supervised.
  bool built_with_exceptions = true;
  // Rows as cases (rows.hpp). A TALLY_CASES table is declared by one descriptor whose
  // `row_count` is set. When the run's table is made, each row becomes a case of its own: a
  // copy of that descriptor named `NAME::LABEL`, `row` its index and `row_count` null, whose
  // test is `row_entry(row)`. `row_label` gives a row's label, or nothing for a row named
  // by its index.
  std::size_t (*row_count)() = nullptr;
  std::optional<std::string_view> (*row_label)(std::size_t) = nullptr;
  case_result (*row_entry)(std::size_t) = nullptr;
  std::size_t row = 0;

  [[nodiscard]] constexpr bool is_bench() const noexcept { return bench_entry != nullptr; }
  // A table of rows not yet made into cases.
  [[nodiscard]] constexpr bool is_row_table() const noexcept { return row_count != nullptr; }
};

// Attributes a TALLY_CASE may set, by designated initialiser, each at most once and in the
// order of the members below:
//   TALLY_CASE(name, .ignored = true, .kind = tally::case_kind::integration)
// A new member goes at the end, and into TALLY_DETAIL_ATTRS_ORDER below.
struct case_attrs {
  bool ignored = false;
  std::optional<std::string_view> ignore_reason{};
  expected_failure should_fail{};
  case_kind kind = case_kind::unit;
  std::optional<std::chrono::seconds> timeout{};  // see CaseDescriptor::timeout
};

// A table of cases is an array of descriptor pointers ordered by name.
using case_table = std::span<const CaseDescriptor* const>;

namespace detail {

// Not constexpr on purpose: reached during constant evaluation (the static_assert of
// is_sorted_by_name), they stop the compiler, whose error names the function and shows its
// declaration line, comment included.
inline void the_case_table_has_a_null_entry() {}  // the array is longer than its list of cases
inline void the_case_table_must_list_each_case_once_sorted_by_name() {}  // byte order of names

}  // namespace detail

// True when no entry is null and the names stand in strictly ascending byte order (sorted
// and unique). In a constant expression (`static_assert(tally::is_sorted_by_name(table))`)
// a table that is not so stops the compiler with an error that says what is wrong.
template <std::size_t N>
constexpr bool is_sorted_by_name(const std::array<const CaseDescriptor*, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == nullptr) {
      if (std::is_constant_evaluated()) {
        detail::the_case_table_has_a_null_entry();
      }
      return false;
    }
    if (i > 0 && !(table[i - 1]->name < table[i]->name)) {
      if (std::is_constant_evaluated()) {
        detail::the_case_table_must_list_each_case_once_sorted_by_name();
      }
      return false;
    }
  }
  return true;
}

namespace detail {

// One link of the program's list of declared cases. Each TALLY_CASE and TALLY_BENCH defines
// one with static storage; its constructor, run during static initialisation, puts it at
// the head of the list. No allocation and no lock: static initialisation of a program runs
// on one thread. The list is read by the run entry (run.hpp) once `main` has begun.
class registration {
 public:
  explicit registration(const CaseDescriptor& descriptor) noexcept;
  registration(const registration&) = delete;
  registration& operator=(const registration&) = delete;

  [[nodiscard]] const CaseDescriptor& descriptor() const noexcept { return *descriptor_; }
  // The case registered before this one, or null.
  [[nodiscard]] const registration* next() const noexcept { return next_; }

 private:
  const CaseDescriptor* descriptor_;
  const registration* next_;
};

template <class>
inline constexpr bool always_false = false;

// The attributes of a case: the defaults, or what TALLY_DETAIL_ATTRS's lambda makes of the
// list written in the macro call.
consteval case_attrs attrs_of() { return case_attrs{}; }
template <class Make>
consteval case_attrs attrs_of(Make make) {
  return make();
}

// The case entry: calls the case function and turns its termination value into a result.
template <auto Function>
case_result entry_of() {
  if constexpr (std::is_void_v<decltype(Function())>) {
    Function();
    return termination_result();
  } else {
    return termination_result(Function());
  }
}

template <auto Function>
case_result bench_entry_of(bencher& b) {
  if constexpr (std::is_void_v<decltype(Function(b))>) {
    Function(b);
    return termination_result();
  } else {
    return termination_result(Function(b));
  }
}

// The span of a name `length` characters long that a macro call declares: `where` is the
// location of the macro's token, and the name stands `name_offset` columns to its right on
// the same line. Not so under clang, whose source_location in a macro call is that of the
// call's closing parenthesis: the name is then taken to end there, exact for a call whose
// name is its last argument, and the span is on the line where the call ends.
constexpr source_span span_in_call(std::source_location where,
                                   [[maybe_unused]] std::uint32_t name_offset,
                                   std::uint32_t length) {
#if defined(__clang__)
  const auto end = static_cast<std::uint32_t>(where.column());
  const auto col = end > length ? end - length : 1U;
#else
  const auto col = static_cast<std::uint32_t>(where.column()) + name_offset;
#endif
  return {.file = where.file_name(),
          .start_line = static_cast<std::uint32_t>(where.line()),
          .start_col = col,
          .end_line = static_cast<std::uint32_t>(where.line()),
          .end_col = col + length};
}

// A descriptor of `name` at `span` with `attrs`. `built_with_exceptions` is the declaring
// macro's file's own answer (unwinding.hpp).
constexpr CaseDescriptor make_spanned_descriptor(std::string_view name, const source_span& span,
                                                 const case_attrs& attrs,
                                                 case_result (*entry)(),
                                                 case_result (*bench_entry)(bencher&),
                                                 bool built_with_exceptions) {
  return CaseDescriptor{
      .name = name,
      .ignored = attrs.ignored,
      .ignore_reason = attrs.ignore_reason,
      .span = span,
      .should_fail = attrs.should_fail,
      .kind = attrs.kind,
      .entry = entry,
      .bench_entry = bench_entry,
      .timeout = attrs.timeout,
      .built_with_exceptions = built_with_exceptions,
  };
}

// `where` is the location of the TALLY_CASE/TALLY_BENCH token; the name stands
// `name_offset` columns to its right on the same line (see span_in_call for clang).
constexpr CaseDescriptor make_descriptor(std::string_view name, std::source_location where,
                                          std::uint32_t name_offset, const case_attrs& attrs,
                                          case_result (*entry)(),
                                          case_result (*bench_entry)(bencher&),
                                          bool built_with_exceptions) {
  return make_spanned_descriptor(
      name, span_in_call(where, name_offset, static_cast<std::uint32_t>(name.size())), attrs,
      entry, bench_entry, built_with_exceptions);
}

}  // namespace detail
}  // namespace tally

// The attributes of a TALLY_CASE or TALLY_BENCH as a case_attrs. A list that does not form
// one (out of order, unknown, repeated, a value of the wrong type) stops the compiler with a
// sentence instead of the initialiser's own errors; no list costs no lambda.
#define TALLY_DETAIL_ATTRS_ORDER ".ignored, .ignore_reason, .should_fail, .kind, .timeout"
#define TALLY_DETAIL_ATTRS(macro, ...)                                                      \
  ::tally::detail::attrs_of(__VA_OPT__([]<class tally_attrs_ = ::tally::case_attrs>() {     \
    if constexpr (requires { tally_attrs_{__VA_ARGS__}; }) {                                \
      return tally_attrs_{__VA_ARGS__};                                                     \
    } else {                                                                                \
      static_assert(::tally::detail::always_false<tally_attrs_>,                            \
                    macro " attributes are written each at most once, in the order "        \
                          TALLY_DETAIL_ATTRS_ORDER ", with a value of the member's type"); \
      return tally_attrs_{};                                                                \
    }                                                                                       \
  }))

// Declares a case `name`, its descriptor `name##_case` and its link in the program's list of
// cases, then opens the case's function:
//
//   TALLY_CASE(parses_empty_input) { ... }
//   TALLY_CASE(talks_to_tool, .kind = tally::case_kind::integration) { ... }
//
// The function has a name of tally's own, so any identifier names a case (`log`, `index`),
// and the report shows the name as written. The descriptor's span points at `name` in the
// macro call, which must be written without a blank after the opening parenthesis. The
// function passes by returning and fails by a failed check (check.hpp).
#define TALLY_CASE(name, ...)                                                               \
  static void tally_case_body_##name();                                                     \
  [[maybe_unused]] static constexpr ::tally::CaseDescriptor name##_case =                  \
      ::tally::detail::make_descriptor(#name, ::std::source_location::current(),            \
                                       sizeof("TALLY_CASE(") - 1,                            \
                                       TALLY_DETAIL_ATTRS("TALLY_CASE", __VA_ARGS__),        \
                                       &::tally::detail::entry_of<&tally_case_body_##name>,  \
                                       nullptr, TALLY_DETAIL_EXCEPTIONS == 1);              \
  static ::tally::detail::registration tally_case_link_##name{name##_case};                 \
  static void tally_case_body_##name()

// Declares a benchmark `name`, whose function receives `tally::bencher& bencher`, with its
// descriptor `name##_case` and its link, as TALLY_CASE does.
#define TALLY_BENCH(name, ...)                                                              \
  static void tally_case_body_##name(::tally::bencher&);                                    \
  [[maybe_unused]] static constexpr ::tally::CaseDescriptor name##_case =                  \
      ::tally::detail::make_descriptor(                                                     \
          #name, ::std::source_location::current(), sizeof("TALLY_BENCH(") - 1,            \
          TALLY_DETAIL_ATTRS("TALLY_BENCH", __VA_ARGS__), nullptr,                          \
          &::tally::detail::bench_entry_of<&tally_case_body_##name>,                        \
          TALLY_DETAIL_EXCEPTIONS == 1);                                                    \
  static ::tally::detail::registration tally_case_link_##name{name##_case};                 \
  static void tally_case_body_##name([[maybe_unused]] ::tally::bencher& bencher)
