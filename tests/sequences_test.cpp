// Filling a vector with and without reserving first, and from a buffer on the stack: same elements,
// different allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "library_rules.h"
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

TEST(SequencesTest, EscapeAllocatesOnceForEachTimeItGrows) {
  const testing::AllocationCounter counter;
  const auto s = sliceEscape();
  const std::int64_t made = counter.count();

  EXPECT_EQ(made, testing::growthAllocations(100));
  EXPECT_GT(made, 1) << "growing from empty to 100 elements takes more than one step";
  EXPECT_GE(s.capacity(), 100u);
  EXPECT_EQ(s, zeroTo99());
}

#ifdef __cpp_lib_memory_resource
// Room for the whole sequence and then some, aligned for its elements.
struct alignas(std::int64_t) StackBuffer {
  std::array<std::byte, 2 * sequenceBytes> bytes;
};

struct BufferCase {
  const char* name;
  std::size_t bufferBytes;
  std::int64_t allocations;
};

class SliceInBufferTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(SliceInBufferTest, TakesTheHeapOnlyWhenTheBufferIsTooSmall) {
  const auto& [_, bufferBytes, allocations] = GetParam();
  StackBuffer buffer;
  std::pmr::monotonic_buffer_resource room(buffer.bytes.data(), bufferBytes);

  const testing::AllocationCounter counter;
  const auto s = sliceInBuffer(room);
  const std::int64_t made = counter.count();

  EXPECT_EQ(made, allocations);
  EXPECT_EQ(s.capacity(), 100u);
  const auto expected = zeroTo99();
  EXPECT_TRUE(std::equal(s.begin(), s.end(), expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceInBufferTest,
                         ::testing::Values(BufferCase{"BufferHoldsItExactly", sequenceBytes, 0},
                                           BufferCase{"BufferToSpare", 2 * sequenceBytes, 0},
                                           BufferCase{"BufferTooSmall", sequenceBytes - 8, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SliceInBufferTest, ABufferTooSmallWithNoUpstreamFailsInsteadOfTakingTheHeap) {
  StackBuffer buffer;
  std::pmr::monotonic_buffer_resource room(buffer.bytes.data(), sequenceBytes - 8,
                                           std::pmr::null_memory_resource());
  EXPECT_THROW((void)sliceInBuffer(room), std::bad_alloc);
}
#endif

}  // namespace
}  // namespace demo
