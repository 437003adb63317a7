// tally's headers as a program of its own sees them when it takes them in as its own headers:
// compiled with the strict warnings programs turn on (tests/CMakeLists.txt gives the flags and
// the include directory as a plain -I, not a system one), so every template below is
// instantiated where a warning in tally's code would show. The cases pass; those expected to
// fail check the diagnostic form each kind of value takes.
#include <array>
#include <csignal>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tally/tally.hpp"

namespace strict {

// Has no printer of its own, so a failed comparison shows the underlying number. A std::uint8_t
// sent to a stream comes out as a character, so the text expected for red, 1, also checks that it
// is printed as a number.
enum class colour : std::uint8_t { red = 1, green = 2 };

// Printed through tally's own customisation point.
struct money {
  std::int64_t cents = 0;
  bool operator==(const money&) const = default;
};
std::string tally_debug(const money& value) {
  return fmt::format("{}.{:02} EUR", value.cents / 100, value.cents % 100);
}

// Printed through an output operator.
struct point {
  int x = 0;
  int y = 0;
  bool operator==(const point&) const = default;
};
std::ostream& operator<<(std::ostream& stream, const point& value) {
  return stream << '(' << value.x << ' ' << value.y << ')';
}

// No way to print: shown by its bytes.
struct opaque {
  std::uint16_t bits = 0;
  bool operator==(const opaque&) const = default;
};

// A termination value of the program's own.
struct status {
  std::int32_t code = 0;
  [[nodiscard]] std::int32_t status_code() const noexcept { return code; }
};

// A result with has_value()/error(), as a program's own expected would have.
struct parsed {
  // Both members are public and have initialisers, so the type stays an aggregate: parsed{6, {}}
  // is a success and parsed{std::nullopt, "no digits"} a failure.
  std::optional<int> value_{};
  std::string error_{};
  [[nodiscard]] bool has_value() const noexcept { return value_.has_value(); }
  // Call only after has_value() has returned true: dereferencing an empty optional is undefined.
  [[nodiscard]] const int& operator*() const { return *value_; }
  [[nodiscard]] const std::string& error() const noexcept { return error_; }
};

}  // namespace strict

TALLY_CASE(compares_numbers_and_texts) {
  const std::size_t count = 3;
  // Both sides have the same unsigned type. A plain 3 would be an int by the time a template
  // compares it, and could draw a sign-comparison warning from there.
  TALLY_ASSERT_EQ(count, std::size_t{3});
  TALLY_ASSERT_EQ(std::int64_t{-2}, std::int64_t{-2}, "with a message {}", 1);
  TALLY_ASSERT_NE(0.5, 0.25);
  TALLY_ASSERT_EQ(std::string("tally"), "tally");
  TALLY_ASSERT_EQ(std::string_view("a"), std::string_view("a"));
  TALLY_ASSERT_EQ('x', 'x');
  TALLY_ASSERT_EQ(true, !false);
  TALLY_ASSERT(count > 2);
  TALLY_ASSERT_MSG(count < 4, "count is {}", count);
}

TALLY_CASE(compares_values_of_every_printable_kind) {
  TALLY_ASSERT_EQ(std::optional<int>{4}, std::optional<int>{4});
  // The extra parentheses are needed: braces do not shield commas from the preprocessor, which
  // would split {1, 2} into two macro arguments. The optional above has no comma and does without
  // them.
  TALLY_ASSERT_EQ((std::vector<int>{1, 2}), (std::vector<int>{1, 2}));
  TALLY_ASSERT_EQ((std::pair<int, std::string>{1, "one"}), (std::pair<int, std::string>{1, "one"}));
  TALLY_ASSERT_EQ((std::map<std::string, int>{{"a", 1}}), (std::map<std::string, int>{{"a", 1}}));
  TALLY_ASSERT_EQ(strict::colour::red, strict::colour::red);
  TALLY_ASSERT_EQ(strict::money{150}, strict::money{150});
  TALLY_ASSERT_EQ((strict::point{1, 2}), (strict::point{1, 2}));
  TALLY_ASSERT_EQ(strict::opaque{7}, strict::opaque{7});
  const int target = 0;
  // The operands differ in type, const int* and std::nullptr_t, so both the comparison and the
  // printing must compile for such a pair.
  TALLY_ASSERT_NE(&target, nullptr);
}

TALLY_CASE(shows_a_custom_printed_value, .should_fail = {tally::expected_failure_kind::containing,
                                                         "left: 1.50 EUR\n right: 2.00 EUR"}) {
  TALLY_ASSERT_EQ(strict::money{150}, strict::money{200});
}

TALLY_CASE(shows_a_streamed_value,
           .should_fail = {tally::expected_failure_kind::containing, "left: (1 2)"}) {
  TALLY_ASSERT_EQ((strict::point{1, 2}), (strict::point{2, 1}));
}

// 7 in sixteen bits is 07 00 with the low byte first, so the expected text holds on little-endian
// machines.
TALLY_CASE(shows_the_bytes_of_an_opaque_value,
           .should_fail = {tally::expected_failure_kind::containing, "<2-byte object: 07 00>"}) {
  TALLY_ASSERT_EQ(strict::opaque{7}, strict::opaque{8});
}

TALLY_CASE(shows_an_enumerator_by_its_value,
           .should_fail = {tally::expected_failure_kind::containing, "left: 1\n right: 2"}) {
  TALLY_ASSERT_EQ(strict::colour::red, strict::colour::green);
}

TALLY_CASE(unwraps_results) {
  const std::optional<int> present = 5;
  TALLY_ASSERT_EQ(tally::unwrap(present), 5);
  // The unwrapped type is not a standard one: has_value(), operator* and error() are what it
  // offers.
  TALLY_ASSERT_EQ(tally::expect(strict::parsed{6, {}}, "parse"), 6);
}

TALLY_CASE(names_the_error_of_a_result,
           .should_fail = {tally::expected_failure_kind::containing, "parse: \"no digits\""}) {
  (void)tally::expect(strict::parsed{std::nullopt, "no digits"}, "parse");
}

// The attributes are designated initialisers, which C++20 accepts only in the order their members
// are declared, so .kind stays before .timeout.
TALLY_CASE(prints_into_its_capture, .kind = tally::case_kind::integration,
           .timeout = std::chrono::seconds(30)) {
  tally::print("to the capture: {} {}\n", 1, std::string("two"));
  tally::eprint("to the capture's error side: {}\n", 3.5);
}

TALLY_CASE(is_ignored, .ignored = true, .ignore_reason = "shows the attributes compile") {
  TALLY_FAIL("an ignored case must not run: {}", 0);
}

TALLY_CASE(fails_by_any_text, .should_fail = {tally::expected_failure_kind::any}) {
  tally::fail("any text");
}

namespace strict {

// std::out_of_range derives from std::logic_error, so checks that name either type hold. The text
// contains both "index" and "3", which the checks on the message look for.
void throws_out_of_range() { throw std::out_of_range("index 3"); }
void throws_nothing() {}

// The limit is exclusive: 9 passes and 10 fails. A failure carries the value as its detail, so 12
// gives "  value: 12".
tally::check_result is_small(std::size_t value) {
  if (value < 10) return tally::check_result::passed();
  return tally::check_result::failed(fmt::format("  value: {}", value));
}

}  // namespace strict

TALLY_CASE(uses_the_check_vocabulary) {
  const std::size_t count = 3;
  TALLY_INFO("count {}", count);
  // A second message in the same scope: whatever the macro declares must not clash with the first.
  TALLY_INFO("a second message");
  TALLY_ASSERT_LT(count, std::size_t{4});
  TALLY_ASSERT_LE(count, std::size_t{3}, "at most {}", 3);
  TALLY_ASSERT_GT(std::string("b"), "a");
  TALLY_ASSERT_GE(2.5, 2.5);
  // In doubles 0.1 + 0.2 misses 0.3 by about 5.6e-17, so an equality check would fail here while
  // the tolerance of 1e-12 lets it pass.
  TALLY_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-12);
  // A tolerance of zero still accepts equal values, so the bound has to be inclusive.
  TALLY_ASSERT_NEAR(1.0F, 1.0F, 0.0F, "floats {}", 1);
  TALLY_ASSERT_THROWS(strict::throws_out_of_range());
  TALLY_ASSERT_THROWS_AS(strict::throws_out_of_range(), std::logic_error);
  TALLY_ASSERT_THROWS_WITH(strict::throws_out_of_range(), "index");
  TALLY_ASSERT_NO_THROW(strict::throws_nothing(), "message {}", 2);
  TALLY_ASSERT_THAT(strict::is_small(count));
  TALLY_CHECK(count > 2);
  TALLY_CHECK_MSG(count < 4, "count is {}", count);
  TALLY_CHECK_EQ(count, std::size_t{3});
  TALLY_CHECK_NE(count, std::size_t{4});
  TALLY_CHECK_LT(count, std::size_t{4});
  TALLY_CHECK_LE(count, std::size_t{3});
  TALLY_CHECK_GT(count, std::size_t{2});
  TALLY_CHECK_GE(count, std::size_t{3});
  TALLY_CHECK_NEAR(1.0, 1.0, 0.0);
  TALLY_CHECK_THROWS(strict::throws_out_of_range());
  TALLY_CHECK_THROWS_AS(strict::throws_out_of_range(), std::out_of_range);
  TALLY_CHECK_THROWS_WITH(strict::throws_out_of_range(), "3");
  TALLY_CHECK_NO_THROW(strict::throws_nothing());
  TALLY_CHECK_THAT(strict::is_small(count), "with a message {}", 1);
  TALLY_ASSERT_EQ((std::vector<int>{1, 2}), (std::vector<int>{1, 2}));
  TALLY_ASSERT_EQ(std::string("a\nb"), "a\nb");
}

// Checks inside another check's operand, whose locals must not shadow the outer one's.
TALLY_CASE(nests_checks_in_operands) {
  TALLY_ASSERT_NO_THROW([] {
    TALLY_ASSERT_THROWS_WITH(strict::throws_out_of_range(), "index");
    TALLY_CHECK_NEAR(1.0, 1.0, 0.0);
  }());
  TALLY_CHECK_EQ(
      [] {
        TALLY_ASSERT_THAT(strict::is_small(std::size_t{1}));
        // The third level of nesting: a check in a lambda, in the operand of a check, in a lambda
        // that is itself an operand.
        TALLY_ASSERT_EQ([] { TALLY_CHECK_LT(1, 2); return 1; }(), 1);
        return 3;
      }(),
      3);
}

// The expected text runs from the first failure, with its info line, across the blank line into
// the start of the second. It can match only if the case went on after the first failed check and
// both reports were joined in order.
TALLY_CASE(goes_on_after_failed_checks,
           .should_fail = {tally::expected_failure_kind::containing,
                           "left: 1\n right: 2\n  info: context\n\nassertion `|left"}) {
  // Comes before the checks because the report of the first one must already carry it.
  TALLY_INFO("context");
  TALLY_CHECK_EQ(1, 2);
  // The distance is 1.0, above the tolerance of 0.5, so this check gives the second report.
  TALLY_CHECK_NEAR(1.0, 2.0, 0.5);
  TALLY_CHECK_THAT(strict::is_small(std::size_t{12}));
  tally::fail_and_continue("a text of the program's own");
  TALLY_ASSERT(false);
}

TALLY_CASE(tells_where_long_ranges_differ,
           .should_fail = {tally::expected_failure_kind::containing,
                           "first difference at index 9\n  left length: 10"}) {
  const std::vector<int> left(10, 0);
  std::vector<int> right(10, 0);
  // Only the last of ten elements differs, so the lengths agree and the report must name index 9.
  right[9] = 1;
  TALLY_ASSERT_EQ(left, right);
}

TALLY_CASE(ends_its_process) {
  // std::_Exit ends the process without running exit handlers or static destructors. The three
  // expectations pass their last argument as a literal, a string_view and a string, so each of
  // these types must compile.
  TALLY_ASSERT_EXITS(std::_Exit(2), tally::exits_with(2), "");
  TALLY_ASSERT_EXITS(std::_Exit(1), tally::exits_nonzero(), std::string_view{});
  TALLY_ASSERT_EXITS(std::abort(), tally::killed_by(SIGABRT), std::string(""));
}

TALLY_CASE(skips_itself) { TALLY_SKIP("shows {} compiles", "the skip"); }

TALLY_CASE(uses_scratch_and_seed) {
  const std::filesystem::path dir = tally::scratch_dir();
  TALLY_ASSERT(std::filesystem::is_directory(dir));
  const std::uint64_t seed = tally::seed();
  TALLY_ASSERT_EQ(tally::seed(), seed);
}

static strict::status returns_a_status() { return strict::status{0}; }
// Built by hand because the function returns a value instead of void. It needs static storage,
// since the constexpr table in main holds its address, and its name must fit the place it has
// there.
static constexpr tally::CaseDescriptor returns_a_status_case = tally::detail::make_descriptor(
    "returns_a_status", std::source_location::current(), 0, {},
    &tally::detail::entry_of<&returns_a_status>, nullptr, true);

TALLY_BENCH(sums_a_range, .kind = tally::case_kind::unit) {
  // The bytes one iteration stands for: 100 ints, so 400 where an int has four bytes.
  bencher.set_bytes(100 * sizeof(int));
  bencher.iter([] {
    int sum = 0;
    // Passing each partial sum through black_box keeps the compiler from replacing the loop with
    // its result, 4950.
    for (int i = 0; i < 100; ++i) tally::black_box(sum += i);
    return sum;
  });
}

TALLY_BENCH(times_a_routine_without_result) {
  std::vector<int> values(16, 1);
  // The vector is made outside the routine and captured by reference, so its allocation is not
  // timed. The lambda returns nothing, which covers the void form of iter.
  bencher.iter([&values] { tally::black_box(values); });
}

// A fixture: its members seen by the body, its constructor and destructor run around it.
namespace strict {
class account {
 public:
  account() : owner_("ada") {}
  ~account() { balance_ = 0; }
  account(const account&) = delete;
  account& operator=(const account&) = delete;

 protected:
  // Case bodies use the protected members by their bare names, but owner_ is private and reaches
  // them only through this accessor.
  [[nodiscard]] const std::string& owner() const noexcept { return owner_; }
  std::int64_t balance_ = 100;

 private:
  std::string owner_;
};

// The labels are views, so they must point at text that outlives the rows; transfers() gives
// string literals.
struct transfer_row {
  std::string_view label;
  std::int64_t amount = 0;
  std::int64_t left = 0;
};

std::vector<transfer_row> transfers() { return {{"none", 0, 100}, {"all", 100, 0}}; }
}  // namespace strict

using account = strict::account;

// The fixture is named through the alias above because its name becomes part of an identifier,
// account_starts_with_a_balance_case, and a qualified name cannot.
TALLY_CASE_F(account, starts_with_a_balance) {
  TALLY_ASSERT_EQ(balance_, std::int64_t{100});
  TALLY_ASSERT_EQ(owner(), "ada");
}

TALLY_CASE_F(account, refuses_an_overdraft, .should_fail = {tally::expected_failure_kind::any}) {
  // 100 - 200 leaves -100, so the next check fails as the case expects.
  balance_ -= 200;
  TALLY_ASSERT(balance_ >= 0);
}

// A skip in a fixture's tear-down, which returns there (skip.hpp): it compiles as cleanly.
namespace strict {
class lease {
 public:
  lease() = default;
  // Destructors are noexcept by default, so an exception leaving this one would call
  // std::terminate; that is why the skip cannot unwind from here.
  ~lease() { TALLY_SKIP("the lease on {} ended early", "the port"); }
  lease(const lease&) = delete;
  lease& operator=(const lease&) = delete;
};
}  // namespace strict

using lease = strict::lease;

TALLY_CASE_F(lease, skips_in_its_tear_down) {}

TALLY_CASES(transfers, strict::transfers(), .kind = tally::case_kind::unit) {
  TALLY_ASSERT_EQ(std::int64_t{100} - row.amount, row.left);
}

TALLY_CASES(unlabelled_rows, (std::array<std::uint16_t, 3>{1, 2, 3})) {
  // The product is an unsigned int, so the cast makes the narrowing back to sixteen bits explicit
  // and keeps conversion warnings quiet.
  const std::uint16_t twice = static_cast<std::uint16_t>(row * 2U);
  TALLY_ASSERT(twice > row);
}

int main(int argc, char** argv) {
  // A new case needs its entry here and a higher count: a count above the number of entries leaves
  // null pointers at the end, and one below it does not compile. Entries are in byte order of
  // their names, so shows_a_streamed_value comes before shows_an_enumerator_by_its_value, as an
  // underscore sorts before n. A table of rows takes one entry, and benchmarks stand among the
  // cases.
  static constexpr std::array<const tally::CaseDescriptor*, 26> table{
      &account_refuses_an_overdraft_case,
      &account_starts_with_a_balance_case,
      &compares_numbers_and_texts_case,
      &compares_values_of_every_printable_kind_case,
      &ends_its_process_case,
      &fails_by_any_text_case,
      &goes_on_after_failed_checks_case,
      &is_ignored_case,
      &lease_skips_in_its_tear_down_case,
      &names_the_error_of_a_result_case,
      &nests_checks_in_operands_case,
      &prints_into_its_capture_case,
      &returns_a_status_case,
      &shows_a_custom_printed_value_case,
      &shows_a_streamed_value_case,
      &shows_an_enumerator_by_its_value_case,
      &shows_the_bytes_of_an_opaque_value_case,
      &skips_itself_case,
      &sums_a_range_case,
      &tells_where_long_ranges_differ_case,
      &times_a_routine_without_result_case,
      &transfers_case,
      &unlabelled_rows_case,
      &unwraps_results_case,
      &uses_scratch_and_seed_case,
      &uses_the_check_vocabulary_case};
  // Turns a misplaced entry into a compile error instead of a refusal when the program starts.
  static_assert(tally::is_sorted_by_name(table));
  return tally::run_cases(argc, argv, table);
}
