// The cases of tables of rows: made on a table's first use from its rows (the program's own
// expression, evaluated then), checked for labels that could not name a case, and kept in a
// store that lives as long as the process.
#include "cases/row_cases.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/large_block.hpp"

namespace tally::detail {
namespace {

// Descriptors are made in raw memory and never destroyed.
static_assert(std::is_trivially_destructible_v<CaseDescriptor>);

// The cases of one table, in a block of their own, and the text of their names, which the
// descriptors view: held behind a pointer, so neither moves once made.
struct made_rows {
  explicit made_rows(std::size_t count)
      : block(count * sizeof(CaseDescriptor)),
        first(static_cast<CaseDescriptor*>(block.data())) {}

  large_block block;
  CaseDescriptor* first;
  std::size_t made = 0;  // descriptors made in the block so far
  std::string names;
};

// Every table made so far. Made on first use, which is after `main` has begun: no allocation
// happens before it.
struct row_store {
  std::mutex mutex;
  std::unordered_map<const CaseDescriptor*, std::unique_ptr<made_rows>> made;
};

row_store& store() {
  static row_store the_store;
  return the_store;
}

std::size_t decimal_digits(std::size_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// `label` with its control characters written as \xHH, for a refusal that stays on one line.
std::string printable(std::string_view label) {
  std::string out;
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Why `label` cannot name the case of row `row`, or nothing when it can.
std::optional<std::string> label_problem(std::string_view label, std::size_t row) {
  if (label.empty()) return fmt::format("row {} has an empty label", row);
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return fmt::format("row {} has a label with a control character: \"{}\"", row,
                         printable(label));
    }
  }
  return std::nullopt;
}

std::string refusal(const CaseDescriptor& table, std::string_view problem) {
  return fmt::format("`{}` ({}:{}:{}): {}", table.name, table.span.file, table.span.start_line,
                     table.span.start_col, problem);
}

// Makes the cases of `table`'s rows. The rows expression runs here, on its first use.
expected<std::unique_ptr<made_rows>, std::string> make_rows(const CaseDescriptor& table) {
  try {
    const std::size_t count = table.row_count();
    // First the length of every name, so the text is allocated once and the views into it
    // stay valid as it is filled.
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const auto label = table.row_label(i);
      if (label) {
        if (auto problem = label_problem(*label, i)) return unexpected(refusal(table, *problem));
      }
      total += table.name.size() + 2 + (label ? label->size() : decimal_digits(i));
    }
    auto made = std::make_unique<made_rows>(count);
    made->names.reserve(total);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t start = made->names.size();
      made->names += table.name;
      made->names += "::";
      if (const auto label = table.row_label(i)) {
        made->names += *label;
      } else {
        fmt::format_to(std::back_inserter(made->names), "{}", i);
      }
      CaseDescriptor row = table;
      row.name = std::string_view(made->names).substr(start);
      row.row_count = nullptr;
      row.row = i;
      ::new (static_cast<void*>(made->first + made->made)) CaseDescriptor(row);
      ++made->made;
    }
    return made;
  } catch (const std::exception& error) {
    return unexpected(
        refusal(table, fmt::format("its rows could not be made: {}", error.what())));
  } catch (...) {
    return unexpected(refusal(table,
                              "its rows could not be made: an exception of a type not derived "
                              "from std::exception"));
  }
}

}  // namespace

expected<std::span<const CaseDescriptor>, std::string> row_cases(const CaseDescriptor& table) {
  row_store& rows = store();
  const std::lock_guard lock(rows.mutex);
  auto found = rows.made.find(&table);
  if (found == rows.made.end()) {
    auto made = make_rows(table);
    if (!made) return unexpected(std::move(made.error()));
    found = rows.made.emplace(&table, std::move(*made)).first;
  }
  return std::span<const CaseDescriptor>(found->second->first, found->second->made);
}

}  // namespace tally::detail
