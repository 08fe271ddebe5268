// Filling a vector with and without reserving first: same elements, different allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "allocation_counter.h"
#include "sequences.h"

namespace demo {
namespace {

std::vector<std::int64_t> zeroTo99() {
  std::vector<std::int64_t> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  return expected;
}

TEST(SequencesTest, NoEscapeAllocatesOnceWithExactlyTheRoomItNeeds) {
  const testing::AllocationCounter counter;
  const auto s = sliceNoEscape();
  const std::int64_t made = counter.count();

  EXPECT_EQ(made, 1);
  EXPECT_EQ(s.capacity(), 100u);
  EXPECT_EQ(s, zeroTo99());
}

TEST(SequencesTest, EscapeGrowsFromEmptyWithSeveralAllocations) {
  const testing::AllocationCounter counter;
  const auto s = sliceEscape();
  const std::int64_t made = counter.count();

  EXPECT_GT(made, 1);
  EXPECT_GE(s.capacity(), 100u);
  EXPECT_EQ(s, zeroTo99());
}

}  // namespace
}  // namespace demo
