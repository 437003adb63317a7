// The store of outputs for the closing sections: texts come back as they went in, in order,
// whether they stayed in memory or went to the temporary file, and memory holds no more
// than the budget.
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "report/output_store.hpp"

namespace {

using tally::detail::output_store;

// Descriptors named "case_0", "case_1", ...: the store keeps pointers to them.
class OutputStore : public ::testing::Test {
 protected:
  const tally::CaseDescriptor* descriptor(std::size_t i) {
    while (descriptors_.size() <= i) {
      names_.push_back("case_" + std::to_string(names_.size()));
      descriptors_.push_back(tally::CaseDescriptor{.name = names_.back()});
    }
    return &descriptors_[i];
  }

  static std::string text_of(std::size_t i, std::size_t size) {
    std::string out(size, '\0');  // NUL bytes included: texts are bytes, not C strings
    for (std::size_t at = 0; at < size; ++at) out[at] = static_cast<char>((i * 31 + at) % 256);
    return out;
  }

 private:
  // Deques: growing them leaves the names and descriptors handed out where they are.
  std::deque<std::string> names_;
  std::deque<tally::CaseDescriptor> descriptors_;
};

TEST_F(OutputStore, KeepsSmallTextsInMemory) {
  output_store store(100);
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.append(descriptor(0), "abc"), 0U);
  EXPECT_EQ(store.append(descriptor(1), ""), 1U);
  EXPECT_EQ(store.append(descriptor(2), "de"), 2U);
  EXPECT_EQ(store.size(), 3U);
  EXPECT_EQ(store.bytes_in_memory(), 5U);
  EXPECT_EQ(store.text(0), "abc");
  EXPECT_EQ(store.text(1), "");
  EXPECT_EQ(store.text_size(1), 0U);
  EXPECT_EQ(store.text(2), "de");
  EXPECT_EQ(store.descriptor(2).name, "case_2");
}

// Both sides of the budget: a text that fits exactly stays, one byte more goes to the file,
// and later small texts may still fill what is left.
TEST_F(OutputStore, SpillsWhatPassesTheBudget) {
  output_store store(10);
  store.append(descriptor(0), "12345678");
  store.append(descriptor(1), "abc");  // 11 > 10: to the file
  store.append(descriptor(2), "xy");   // exactly 10
  store.append(descriptor(3), "z");    // 11: to the file
  store.append(descriptor(4), text_of(4, 100000));
  EXPECT_EQ(store.bytes_in_memory(), 10U);
  EXPECT_EQ(store.text(0), "12345678");
  EXPECT_EQ(store.text(1), "abc");
  EXPECT_EQ(store.text(2), "xy");
  EXPECT_EQ(store.text(3), "z");
  EXPECT_EQ(store.text(4), text_of(4, 100000));
  EXPECT_EQ(store.text_size(4), 100000U);
}

TEST_F(OutputStore, ManyEntriesComeBackInOrderAfterAMove) {
  constexpr std::size_t budget = 64 * 1024;
  output_store store(budget);
  constexpr std::size_t count = 500;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(store.append(descriptor(i), text_of(i, i * 37 % 5000)), i);
  }
  EXPECT_LE(store.bytes_in_memory(), budget);
  EXPECT_GT(store.bytes_in_memory(), 0U);
  const output_store moved = std::move(store);
  ASSERT_EQ(moved.size(), count);
  // Read back in reverse too: each read stands alone.
  for (std::size_t i = count; i-- > 0;) {
    EXPECT_EQ(moved.descriptor(i).name, "case_" + std::to_string(i));
    EXPECT_EQ(moved.text(i), text_of(i, i * 37 % 5000)) << "entry " << i;
  }
}

}  // namespace
