// Cases whose names hold what command lines, CMake lists and bracket arguments treat
// specially (semicolons, square brackets, "]==]", a name ending in "]===", `$`, quotes,
// backslashes, blanks, `#`, `=`, non-ASCII), for tally_discover_cases: each must come out as a
// ctest test of its own whose `--exact` command runs that case and only it. One is ignored,
// so disabled.
#include <array>
#include <source_location>

#include "tally/tally.hpp"

namespace {

void passes() {}

constexpr tally::CaseDescriptor named(std::string_view name, tally::case_attrs attrs = {}) {
  return tally::detail::make_descriptor(name, std::source_location::current(), 0, attrs,
                                        &tally::detail::entry_of<&passes>, nullptr, true);
}

// In byte order, as a table must be.
constexpr std::array descriptors{
    named("\"quoted\""),
    named("$dollar{HOME}"),
    named("]==]closes_a_bracket"),
    named("back\\slash"),
    named("ends_in]==="),
    named("ignored;odd", {.ignored = true}),
    named("key=value"),
    named("na\u00efve"),
    named("open[bracket"),
    named("semi;colon"),
    named("with space #hash"),
};

template <std::size_t... I>
constexpr auto pointers(std::index_sequence<I...>) {
  return std::array<const tally::CaseDescriptor*, sizeof...(I)>{&descriptors[I]...};
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr auto table = pointers(std::make_index_sequence<descriptors.size()>{});
  static_assert(tally::is_sorted_by_name(table));
  tally::test_main(argc, argv, table);
}
