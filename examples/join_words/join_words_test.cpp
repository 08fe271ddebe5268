// The allocations each way of joining makes, counted with optimize_demo's counter.
#include <gtest/gtest.h>
#include <optimize_demo/allocation_counter.h>

#include <cstdint>
#include <string>
#include <vector>

#include "join_words.h"

namespace {

// Ten words of eight letters: 89 characters, past every library's inline buffer.
const std::vector<std::string> words(10, "abcdefgh");

TEST(JoinWordsTest, ReservingAllocatesOnce) {
  const demo::instruments::AllocationCounter counter;
  const std::string text = joinReserved(words);
  EXPECT_EQ(counter.count(), 1);   // allocations on this thread since the counter was made
  EXPECT_EQ(counter.bytes(), 91);  // the bytes asked for; libstdc++ adds a terminator to 90
  EXPECT_EQ(text.size(), 89U);
}

TEST(JoinWordsTest, GrowingAllocatesAgainAndAgain) {
  const demo::instruments::AllocationCounter counter;
  const std::string text = joinNaively(words);
  const std::int64_t made = counter.count();

  EXPECT_EQ(text, joinReserved(words));
  // How often the text grows is the library's rule: 3 times with libstdc++ (room for 30, 60 and
  // 120 characters: blocks of 31, 61 and 121 bytes).
  EXPECT_GT(made, 1);
}

}  // namespace
