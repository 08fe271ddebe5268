// Filling a vector with and without reserving first, and from a buffer on the stack: same elements,
// different allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include <optimize_demo/allocation_counter.h>
#include "library_rules.h"
#include "sequences.h"

namespace demo {
namespace {

// 0 up to n - 1: what every routine puts in.
std::vector<std::int64_t> zeroTo(std::int64_t n) {
  std::vector<std::int64_t> expected(static_cast<std::size_t>(n));
  std::iota(expected.begin(), expected.end(), 0);
  return expected;
}

TEST(SequencesTest, NoEscapeAllocatesOnceWithExactlyTheRoomItNeeds) {
  const instruments::AllocationCounter counter;
  const auto s = sliceNoEscape();
  const std::int64_t made = counter.count();

  EXPECT_EQ(made, 1);
  EXPECT_EQ(s.capacity(), 100U);
  EXPECT_EQ(s, zeroTo(100));
}

TEST(SequencesTest, EscapeAllocatesOnceForEachTimeItGrows) {
  const instruments::AllocationCounter counter;
  const auto s = sliceEscape();
  const std::int64_t made = counter.count();

  EXPECT_EQ(made, toolchain::growthOf(100).allocations);
  EXPECT_GT(made, 1) << "growing from empty to 100 elements takes more than one step";
  EXPECT_GE(s.capacity(), 100U);
  EXPECT_EQ(s, zeroTo(100));
}

// Sizes from one element to the benchmarks' largest, 2^20: among them a capacity filled exactly
// (4,096) and one element past a step and past glibc's first mmap threshold (16,385).
class SizedSequenceTest : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(SizedSequenceTest, GrowingAllocatesOnEveryChangeOfCapacity) {
  const std::int64_t n = GetParam();
  const toolchain::Growth growth = toolchain::growthOf(n);
  const instruments::AllocationCounter counter;
  const auto s = growSequence(n);

  EXPECT_EQ(counter.count(), growth.allocations);
  EXPECT_EQ(counter.bytes(), growth.bytes);
  EXPECT_EQ(s, zeroTo(n));
}

TEST_P(SizedSequenceTest, ReservingAllocatesOnceForExactlyTheElements) {
  const std::int64_t n = GetParam();
  const instruments::AllocationCounter counter;
  const auto s = reserveSequence(n);

  EXPECT_EQ(counter.count(), n > 0 ? 1 : 0);
  EXPECT_EQ(counter.bytes(), n * std::int64_t{sizeof(std::int64_t)});
  EXPECT_EQ(s, zeroTo(n));
}

TEST_P(SizedSequenceTest, RefillingAVectorThatHeldAsManyAllocatesNothing) {
  const std::int64_t n = GetParam();
  std::vector<std::int64_t> s;
  reuseSequence(s, n);
  s.back() = -1;

  const instruments::AllocationCounter counter;
  reuseSequence(s, n);

  EXPECT_EQ(counter.count(), 0);
  EXPECT_EQ(s, zeroTo(n)) << "the refill must replace what the vector held";
}

// libstdc++ and libc++ both double the capacity, starting from one element, so growing to n costs
// ceil(log2 n) + 1 allocations and 8 * (2^(ceil(log2 n) + 1) - 1) bytes: the figures the
// benchmarks and the README quote. A library that grows otherwise has other figures.
TEST_P(SizedSequenceTest, GrowthDoublesTheCapacity) {
  if (!toolchain::growthDoubles()) {
    GTEST_SKIP() << "this standard library does not double a vector's capacity as it grows";
  }
  const auto n = static_cast<std::uint64_t>(GetParam());
  const auto steps = static_cast<std::int64_t>(std::bit_width(n - 1)) + 1;  // ceil(log2 n) + 1
  const toolchain::Growth growth = toolchain::growthOf(GetParam());

  EXPECT_EQ(growth.allocations, steps);
  EXPECT_EQ(growth.bytes, 8 * ((std::int64_t{1} << steps) - 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizedSequenceTest,
                         ::testing::Values(1, 2, 3, 100, 4096, 16385, std::int64_t{1} << 20));

class EmptySequenceTest : public ::testing::TestWithParam<std::int64_t> {};

// A size of zero or less asks for nothing: every routine gives an empty sequence and no heap.
TEST_P(EmptySequenceTest, TakesNoHeapFromAnyRoutine) {
  const std::int64_t n = GetParam();
  std::vector<std::int64_t> reused;
  const instruments::AllocationCounter counter;

  EXPECT_TRUE(growSequence(n).empty());
  EXPECT_TRUE(reserveSequence(n).empty());
  reuseSequence(reused, n);
  EXPECT_TRUE(reused.empty());
  EXPECT_EQ(counter.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EmptySequenceTest, ::testing::Values(0, -1));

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
  StackBuffer buffer{};
  std::pmr::monotonic_buffer_resource room(buffer.bytes.data(), bufferBytes);

  const instruments::AllocationCounter counter;
  const auto s = sliceInBuffer(room);
  const std::int64_t made = counter.count();

  EXPECT_EQ(made, allocations);
  EXPECT_EQ(s.capacity(), 100U);
  const auto expected = zeroTo(100);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceInBufferTest,
                         ::testing::Values(BufferCase{"BufferHoldsItExactly", sequenceBytes, 0},
                                           BufferCase{"BufferToSpare", 2 * sequenceBytes, 0},
                                           BufferCase{"BufferTooSmall", sequenceBytes - 8, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SliceInBufferTest, ABufferTooSmallWithNoUpstreamFailsInsteadOfTakingTheHeap) {
  StackBuffer buffer{};
  std::pmr::monotonic_buffer_resource room(buffer.bytes.data(), sequenceBytes - 8,
                                           std::pmr::null_memory_resource());
  EXPECT_THROW((void)sliceInBuffer(room), std::bad_alloc);
}
#endif

}  // namespace
}  // namespace demo
