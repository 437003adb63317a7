// Checks on temporaries: the operands of TALLY_ASSERT_EQ/NE are compared (and shown, on
// failure) while the temporaries they refer to still live, and unwrap/expect of a temporary
// result hand out a value of their own. `probe` tells a comparison with a destroyed value
// apart without reading it; the std::string and std::vector rows are for AddressSanitizer.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tally/check.hpp"
#include "failure_text.hpp"

namespace {

// A value that knows whether it is alive. Comparing or showing one after its destruction
// only takes its address (allowed), counts the mistake and reports inequality.
class probe {
 public:
  explicit probe(int value) : value_(value) { live().insert(this); }
  probe(const probe& other) : value_(other.value_) { live().insert(this); }
  probe& operator=(const probe& other) {
    value_ = other.value_;
    return *this;
  }
  ~probe() { live().erase(this); }

  static bool alive(const probe& p) {
    if (live().contains(&p)) return true;
    ++dead_uses;
    return false;
  }
  friend bool operator==(const probe& a, const probe& b) {
    return alive(a) && alive(b) && a.value_ == b.value_;
  }
  friend std::string tally_debug(const probe& p) {
    return alive(p) ? "probe " + std::to_string(p.value_) : "dead probe";
  }

  static inline int dead_uses = 0;

 private:
  static std::set<const probe*>& live() {
    static std::set<const probe*> addresses;
    return addresses;
  }
  int value_;
};

std::vector<probe> probes(int count) {
  std::vector<probe> out;
  for (int i = 0; i < count; ++i) out.emplace_back(i);
  return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(separator, at);
    parts.emplace_back(text.substr(at, end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

std::string made_text() { return std::string("made at run time, longer than any small buffer"); }

// Runs `body`, whose checks must all hold.
template <class Body>
void holds(Body body) {
  try {
    body();
  } catch (const tally::case_failure& failure) {
    ADD_FAILURE() << failure.message();
  }
}

using tally_tests::failure_text;

class Temporaries : public ::testing::Test {
 protected:
  void SetUp() override { probe::dead_uses = 0; }
  void TearDown() override { EXPECT_EQ(probe::dead_uses, 0) << "a destroyed value was used"; }
};

TEST_F(Temporaries, ElementOfAContainerReturnedByValue) {
  holds([] { TALLY_ASSERT_EQ(probes(3).at(1), probe(1)); });
  holds([] { TALLY_ASSERT_NE(probes(3).front(), probe(2), "front of {}", 3); });
  EXPECT_EQ(failure_text([] { TALLY_ASSERT_EQ(probes(2).at(0), probe(5)); }),
            "assertion `left == right` failed\n  left: probe 0\n right: probe 5");
  EXPECT_EQ(failure_text([] { TALLY_ASSERT_NE(probes(2).back(), probe(1)); }),
            "assertion `left != right` failed\n  left: probe 1\n right: probe 1");
}

TEST_F(Temporaries, StandardTypesUnderAddressSanitizer) {
  holds([] { TALLY_ASSERT_EQ(split("abc,de", ',').at(0), std::string("abc")); });
  holds([] { TALLY_ASSERT_EQ(std::string_view(made_text()).substr(0, 4), "made"); });
  holds([] { TALLY_ASSERT_EQ(split("abc,de", ',').back(), std::string("de")); });
  EXPECT_EQ(failure_text([] { TALLY_ASSERT_EQ(split("abc,de", ',').at(1), std::string("abc")); }),
            "assertion `left == right` failed\n  left: \"de\"\n right: \"abc\"");
  EXPECT_EQ(failure_text([] { TALLY_ASSERT_EQ(std::string_view(made_text()), "other"); }),
            "assertion `left == right` failed\n  left: \"" + made_text() +
                "\"\n right: \"other\"");
}

TEST_F(Temporaries, UnwrapAndExpectOfATemporaryResultOwnTheirValue) {
  int seen = 0;
  for (const probe& p : tally::unwrap(std::optional<std::vector<probe>>(probes(3)))) {
    seen += probe::alive(p) ? 1 : 0;
  }
  EXPECT_EQ(seen, 3);
  std::size_t letters = 0;
  for (const char c : tally::expect(std::optional<std::string>(made_text()), "a text")) {
    letters += c == 'm' ? 1U : 0U;
  }
  EXPECT_EQ(letters, 3U);
  // A result the caller keeps is handed out by reference, as before.
  std::optional<int> kept{4};
  tally::unwrap(kept) = 5;
  EXPECT_EQ(*kept, 5);
}

}  // namespace
