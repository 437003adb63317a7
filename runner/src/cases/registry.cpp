// The list of declared cases (one static link per TALLY_CASE/TALLY_BENCH, pushed during
// static initialisation), the table built from it, and the check of a program's own table.
// Either table has the cases of its tables of rows in place of the tables.
#include "cases/registry.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "cases/row_cases.hpp"

namespace tally::detail {
namespace {

// Constant-initialised, so it is null before the first registration runs, whatever the order
// in which the program's files are initialised.
constinit const registration* newest = nullptr;

// Refusals list at most this many problems of one kind, then how many more there are: a
// reversed table of thousands of cases should not bury the first line.
constexpr std::size_t problems_shown = 10;

// The place of a declaration; the rows of one table share theirs, so a row adds its index.
std::string where(const CaseDescriptor& descriptor) {
  std::string place = fmt::format("{}:{}:{}", descriptor.span.file, descriptor.span.start_line,
                                  descriptor.span.start_col);
  if (is_row_case(descriptor)) place += fmt::format(" (row {})", descriptor.row);
  return place;
}

class problem_list {
 public:
  void add(std::string_view line) {
    if (shown_ < problems_shown) {
      text_ += "\n  ";
      text_ += line;
      ++shown_;
    } else {
      ++hidden_;
    }
  }
  // Closes one kind of problem: the count of those not shown, if any.
  void end_kind(std::string_view kind) {
    if (hidden_ > 0) {
      text_ += fmt::format("\n  ... and {} more {}", hidden_, kind);
    }
    shown_ = 0;
    hidden_ = 0;
  }
  [[nodiscard]] bool empty() const noexcept { return text_.empty(); }
  // The refusal: `headline`, then one indented line per problem.
  [[nodiscard]] std::string refusal(std::string_view headline) const {
    return std::string(headline) + text_;
  }

 private:
  std::string text_;
  std::size_t shown_ = 0;
  std::size_t hidden_ = 0;
};

using case_list = std::vector<const CaseDescriptor*>;

bool by_name(const CaseDescriptor* a, const CaseDescriptor* b) { return a->name < b->name; }

// Each run of equal names in `sorted` (sorted by name) as one line; with `give_places`, the
// line gives where each of them is declared.
void add_duplicates(const case_list& sorted, problem_list& problems, std::string_view verb,
                    bool give_places) {
  for (auto first = sorted.begin(); first != sorted.end();) {
    const auto last = std::find_if(first + 1, sorted.end(), [&](const CaseDescriptor* c) {
      return c->name != (*first)->name;
    });
    const auto count = static_cast<std::size_t>(last - first);
    if (count > 1) {
      std::string line = fmt::format("`{}` is {} {} times", (*first)->name, verb, count);
      if (give_places) {
        // In order of place, not of registration, which depends on the link order.
        case_list group(first, last);
        std::sort(group.begin(), group.end(), [](const CaseDescriptor* a, const CaseDescriptor* b) {
          return std::tuple(a->span.file, a->span.start_line, a->row) <
                 std::tuple(b->span.file, b->span.start_line, b->row);
        });
        for (std::size_t i = 0; i < group.size(); ++i) {
          line += i == 0 ? ": " : ", ";
          line += where(*group[i]);
        }
      }
      problems.add(line);
    }
    first = last;
  }
}

// Sorts by name, stable, from the sorted runs the cases already form (a program's files,
// each in name order, are one run apiece). Runs that do not overlap, as files of their own
// names usually do, are put in order whole, in one pass; others are merged pairwise, so ten
// runs of a thousand cases take four passes instead of a full sort's thirteen. Descriptors,
// not copies of their names, are moved: at start-up each fresh page of a work list costs more
// than the comparisons.
void sort_by_name(case_list& cases) {
  struct run {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<run> runs;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= cases.size(); ++i) {
    if (i == cases.size() || by_name(cases[i], cases[i - 1])) {
      runs.push_back({start, i});
      start = i;
    }
  }
  if (runs.size() <= 1) return;  // sorted already

  case_list other(cases.size());
  auto at = [&](std::size_t i) { return cases.begin() + static_cast<std::ptrdiff_t>(i); };
  std::vector<run> by_first = runs;
  std::stable_sort(by_first.begin(), by_first.end(), [&](const run& x, const run& y) {
    return by_name(cases[x.begin], cases[y.begin]);
  });
  const auto overlap = [&](const run& x, const run& next) {
    return !by_name(cases[x.end - 1], cases[next.begin]);
  };
  if (std::adjacent_find(by_first.begin(), by_first.end(), overlap) == by_first.end()) {
    auto out = other.begin();
    for (const run& r : by_first) out = std::copy(at(r.begin), at(r.end), out);
    cases.swap(other);
    return;
  }

  std::vector<std::size_t> bounds{0};  // run i is [bounds[i], bounds[i + 1])
  for (const run& r : runs) bounds.push_back(r.end);
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    std::size_t k = 0;
    for (; k + 2 < bounds.size(); k += 2) {
      std::merge(at(bounds[k]), at(bounds[k + 1]), at(bounds[k + 1]), at(bounds[k + 2]),
                 other.begin() + static_cast<std::ptrdiff_t>(bounds[k]), by_name);
      merged.push_back(bounds[k + 2]);
    }
    if (k + 1 < bounds.size()) {  // an odd run out: carried over as it stands
      std::copy(at(bounds[k]), cases.end(), other.begin() + static_cast<std::ptrdiff_t>(bounds[k]));
      merged.push_back(bounds.back());
    }
    cases.swap(other);
    bounds = std::move(merged);
  }
}

// The number of cases `descriptor` stands for: 1, or the number of its rows for a table of
// rows, which are made here; a table whose rows cannot be made goes to `problems`.
std::size_t case_count(const CaseDescriptor& descriptor, problem_list& problems) {
  if (!descriptor.is_row_table()) return 1;
  const auto rows = row_cases(descriptor);
  if (!rows) {
    problems.add(rows.error());
    return 0;
  }
  return rows->size();
}

// Adds `descriptor` to `cases`, or the cases of its rows for a table of rows (made already,
// by case_count), in the order of the rows unless `reversed`.
void add_case(const CaseDescriptor& descriptor, case_list& cases, bool reversed) {
  if (!descriptor.is_row_table()) {
    cases.push_back(&descriptor);
    return;
  }
  const auto rows = *row_cases(descriptor);
  const auto add = [&](const CaseDescriptor& row) { cases.push_back(&row); };
  if (reversed) {
    std::for_each(rows.rbegin(), rows.rend(), add);
  } else {
    std::for_each(rows.begin(), rows.end(), add);
  }
}

// The refusal of the tables of rows that could not be made, if any.
std::optional<std::string> rows_refusal(problem_list& problems) {
  problems.end_kind("tables of rows that cannot be made");
  if (problems.empty()) return std::nullopt;
  return problems.refusal("a table of rows cannot be run:");
}

// The table of `cases`: sorted by name, a name declared twice refused with the places of its
// declarations.
expected<case_list, std::string> sorted_table(case_list cases) {
  problem_list problems;
  sort_by_name(cases);
  add_duplicates(cases, problems, "declared", true);
  problems.end_kind("names declared more than once");
  if (!problems.empty()) {
    return unexpected(problems.refusal("each case needs a name of its own:"));
  }
  return cases;
}

}  // namespace

registration::registration(const CaseDescriptor& descriptor) noexcept
    : descriptor_(&descriptor), next_(newest) {
  newest = this;
}

expected<std::vector<const CaseDescriptor*>, std::string> registered_table() {
  // The tables of rows are made first, so that the list is allocated once at its full size.
  problem_list problems;
  std::size_t count = 0;
  for (const registration* link = newest; link != nullptr; link = link->next()) {
    count += case_count(link->descriptor(), problems);
  }
  if (auto refusal = rows_refusal(problems)) return unexpected(std::move(*refusal));
  case_list cases;
  cases.reserve(count);
  // The links stand newest first; within one file that is the reverse of the declaration
  // order, so once reversed each file written in name order is one sorted run. A table's
  // rows are added last first, to stand in their own order then.
  for (const registration* link = newest; link != nullptr; link = link->next()) {
    add_case(link->descriptor(), cases, true);
  }
  std::reverse(cases.begin(), cases.end());
  return sorted_table(std::move(cases));
}

expected<std::vector<const CaseDescriptor*>, std::string> with_rows(case_table table) {
  problem_list problems;
  std::size_t count = 0;
  for (const CaseDescriptor* descriptor : table) count += case_count(*descriptor, problems);
  if (auto refusal = rows_refusal(problems)) return unexpected(std::move(*refusal));
  case_list cases;
  cases.reserve(count);
  for (const CaseDescriptor* descriptor : table) add_case(*descriptor, cases, false);
  return sorted_table(std::move(cases));
}

expected<void, std::string> check_table(case_table table) {
  problem_list problems;
  std::vector<const CaseDescriptor*> present;
  present.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == nullptr) {
      problems.add(fmt::format(
          "entry [{}] is null (the table holds {} entries: is the array longer than its list?)",
          i, table.size()));
    } else {
      present.push_back(table[i]);
    }
  }
  problems.end_kind("null entries");

  for (std::size_t i = 1; i < present.size(); ++i) {
    if (present[i]->name < present[i - 1]->name) {
      problems.add(fmt::format("`{}` stands before `{}`, but the table must be sorted by name",
                               present[i - 1]->name, present[i]->name));
    }
  }
  problems.end_kind("cases out of order");

  case_list sorted = present;
  sort_by_name(sorted);
  add_duplicates(sorted, problems, "listed", false);
  problems.end_kind("names listed more than once");

  const std::unordered_set<const CaseDescriptor*> listed(present.begin(), present.end());
  std::vector<const CaseDescriptor*> missing;
  for (const registration* link = newest; link != nullptr; link = link->next()) {
    if (!listed.contains(&link->descriptor())) missing.push_back(&link->descriptor());
  }
  std::stable_sort(missing.begin(), missing.end(),
                   [](const CaseDescriptor* a, const CaseDescriptor* b) { return a->name < b->name; });
  for (const CaseDescriptor* d : missing) {
    problems.add(fmt::format("`{}` ({}) is declared in the program but missing from the table",
                             d->name, where(*d)));
  }
  problems.end_kind("cases missing from the table");

  if (!problems.empty()) {
    return unexpected(problems.refusal("the case table cannot be run:"));
  }
  return {};
}

}  // namespace tally::detail
