// Rows as cases: TALLY_CASES(name, rows) declares a table of rows written in code, and each
// row runs as a case of its own, named `name::LABEL`: listed, selected, run under supervision
// and reported one by one. The rows are made when the run's table is (once `main` has begun),
// so they may hold strings and vectors; until then the table is one static link.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "tally/case.hpp"

namespace tally::detail {

// What TALLY_CASES takes as its rows: an array, a std::array, a std::vector, a std::span,
// anything with std::size and random access from std::begin.
template <class Rows>
concept row_table = requires(const Rows& rows) {
  std::size(rows);
  std::begin(rows)[0];
};

// The row at `index` of `rows`. Precondition: index < std::size(rows).
template <row_table Rows>
const auto& row_at(const Rows& rows, std::size_t index) {
  const auto first = std::begin(rows);
  return first[static_cast<decltype(first - first)>(index)];
}

// The name of a row's case after `name::`: a row with a `label` member is named by it;
// any other by its index (nothing here).
template <class Row>
std::optional<std::string_view> label_of(const Row& row) {
  if constexpr (!requires { row.label; }) {
    return std::nullopt;
  } else if constexpr (std::is_convertible_v<decltype((row.label)), std::string_view>) {
    return std::string_view(row.label);
  } else {
    static_assert(always_false<Row>,
                  "a row's `label` member names its case: it must convert to std::string_view");
    return std::nullopt;
  }
}

// The type of the rows of `Rows`, a table, or a stand-in after the sentence that says it is
// none, so that the compiler stops there.
template <class Rows>
struct row_type {
  static_assert(always_false<Rows>,
                "TALLY_CASES takes its rows as an array, a std::array, a std::vector or another "
                "range with std::size and random access (a rows expression with a comma outside "
                "parentheses, even inside braces, goes in parentheses)");
  using type = int;
};
template <row_table Rows>
struct row_type<Rows> {
  using type = std::remove_cvref_t<decltype(std::begin(std::declval<const Rows&>())[0])>;
};

// The type of the rows of the table `Rows` returns.
template <auto Rows>
using row_type_of = typename row_type<std::remove_cvref_t<decltype(Rows())>>::type;

// The functions of a table's descriptor: `Rows` returns the table (made on its first call),
// `Body` is the case's body for one row.
template <auto Rows, auto Body>
struct rows_case {
  static constexpr bool is_table = row_table<std::remove_cvref_t<decltype(Rows())>>;

  static std::size_t count() {
    if constexpr (is_table) return static_cast<std::size_t>(std::size(Rows()));
    return 0;
  }
  static std::optional<std::string_view> label(std::size_t index) {
    if constexpr (is_table) return label_of(row_at(Rows(), index));
    return std::nullopt;
  }
  static case_result entry(std::size_t index) {
    if constexpr (is_table) Body(row_at(Rows(), index));
    return termination_result();
  }
};

// The descriptor of a table of rows: as make_descriptor's, with the table's functions.
constexpr CaseDescriptor make_rows_descriptor(std::string_view name, std::source_location where,
                                              std::uint32_t name_offset, const case_attrs& attrs,
                                              std::size_t (*row_count)(),
                                              std::optional<std::string_view> (*row_label)(
                                                  std::size_t),
                                              case_result (*row_entry)(std::size_t),
                                              bool built_with_exceptions) {
  CaseDescriptor descriptor = make_descriptor(name, where, name_offset, attrs, nullptr, nullptr,
                                              built_with_exceptions);
  descriptor.row_count = row_count;
  descriptor.row_label = row_label;
  descriptor.row_entry = row_entry;
  return descriptor;
}

}  // namespace tally::detail

// Declares the table of rows `name`, its descriptor `name##_case` and its link in the
// program's list of cases, then opens the body, which receives its row as `const ROW& row`:
//
//   struct parse_row {
//     std::string_view label;
//     std::string_view text;
//     int value;
//   };
//   TALLY_CASES(parses, (std::array{parse_row{"zero", "0", 0}, parse_row{"hex", "0x10", 16}})) {
//     TALLY_ASSERT_EQ(parse(row.text), row.value);
//   }
//
// runs the cases `parses::hex` and `parses::zero`. A row with a `label` member (anything that
// converts to std::string_view) is named by it, any other row by its index from 0
// (`squares::0`, `squares::1`, ...). Labels must be unique within the table, not empty and
// free of control characters; otherwise the run is refused before anything runs. `rows` is
// an expression evaluated once, on first use after `main` has begun, and kept for the
// process's life; one with a comma outside parentheses (braces do not protect it) goes in
// parentheses, or is declared before (a constant, or a function that returns the rows).
// Attributes are those of TALLY_CASE and hold for every row. A program with its own table
// (run.hpp) lists `name##_case` once, under `name`; the runner makes it into the rows'
// cases. The descriptor's span points at `name`, which must follow the opening parenthesis
// without a blank.
#define TALLY_CASES(name, rows, ...)                                                         \
  static const auto& tally_case_rows_##name() {                                             \
    static const auto& tally_rows = rows;                                                   \
    return tally_rows;                                                                      \
  }                                                                                         \
  static void tally_case_body_##name(                                                       \
      const ::tally::detail::row_type_of<&tally_case_rows_##name>&);                        \
  [[maybe_unused]] static constexpr ::tally::CaseDescriptor name##_case =                  \
      ::tally::detail::make_rows_descriptor(                                                \
          #name, ::std::source_location::current(), sizeof("TALLY_CASES(") - 1,            \
          TALLY_DETAIL_ATTRS("TALLY_CASES", __VA_ARGS__),                                   \
          &::tally::detail::rows_case<&tally_case_rows_##name,                              \
                                      &tally_case_body_##name>::count,                      \
          &::tally::detail::rows_case<&tally_case_rows_##name,                              \
                                      &tally_case_body_##name>::label,                      \
          &::tally::detail::rows_case<&tally_case_rows_##name,                              \
                                      &tally_case_body_##name>::entry,                      \
          TALLY_DETAIL_EXCEPTIONS == 1);                                                    \
  static ::tally::detail::registration tally_case_link_##name{name##_case};                 \
  static void tally_case_body_##name(                                                       \
      [[maybe_unused]] const ::tally::detail::row_type_of<&tally_case_rows_##name>& row)
