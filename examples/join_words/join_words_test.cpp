// The allocations each way of joining makes, counted with optimize_demo's counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "join_words.h"

namespace {

// Ten words of eight letters: 89 characters, past every library's inline buffer.
const std::vector<std::string> words(10, "abcdefgh");

TEST(JoinWordsTest, ReservingAllocatesOnceWhereGrowingAllocatesAgainAndAgain) {
  const demo::testing::AllocationCounter naiveCounter;
  const std::string naive = joinNaively(words);
  const std::int64_t byNaive = naiveCounter.count();

  const demo::testing::AllocationCounter reservedCounter;
  const std::string reserved = joinReserved(words);
  const std::int64_t byReserved = reservedCounter.count();

  EXPECT_EQ(naive, reserved);
  EXPECT_EQ(reserved.size(), 89u);
  EXPECT_EQ(byReserved, 1);
  // How often the text grows is the library's rule: 3 times with libstdc++ (30, 60, 120 bytes).
  EXPECT_GT(byNaive, 1);
}

}  // namespace
