// The heap recording that the timeline chart is drawn from: each block a routine takes and gives
// back, in order, by the same rules the counts are held to; and a recording that costs no heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <optimize_demo/allocation_counter.h>
#include "heap_elision.h"
#include "library_rules.h"
#include "sequences.h"

namespace demo {
namespace {

using instruments::HeapEvent;
using instruments::HeapRecording;

// Where in `events` the block is allocated and freed; freed is events.size() if it never is.
struct Lifetime {
  std::size_t allocated;
  std::size_t freed;
  std::size_t size;
};

std::vector<Lifetime> lifetimes(std::span<const HeapEvent> events) {
  std::vector<Lifetime> blocks;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == HeapEvent::Kind::allocation) {
      blocks.push_back({i, events.size(), events[i].size});
      continue;
    }
    // The latest block at that address: an address freed may be handed out again.
    const auto block = std::find_if(blocks.rbegin(), blocks.rend(), [&](const Lifetime& b) {
      return events[b.allocated].block == events[i].block;
    });
    EXPECT_NE(block, blocks.rend()) << "event " << i << " frees a block never allocated";
    if (block != blocks.rend()) {
      block->freed = i;
    }
  }
  return blocks;
}

TEST(HeapRecordingTest, GrowingTakesEachLargerBlockBeforeItFreesTheOneBefore) {
  std::vector<Lifetime> blocks;
  {
    const HeapRecording recording;
    const auto s = sliceEscape();
    ASSERT_EQ(recording.dropped(), 0U);
    blocks = lifetimes(recording.events());
  }
  ASSERT_EQ(std::ssize(blocks), toolchain::growthOf(sequenceLength).allocations);
  EXPECT_EQ(blocks.front().size, sizeof(std::int64_t));
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    if (toolchain::growthDoubles()) {
      EXPECT_EQ(blocks[i].size, 2 * blocks[i - 1].size);
    }
    // The elements move from the old block to the new, so both are live at once.
    EXPECT_GT(blocks[i - 1].freed, blocks[i].allocated);
    EXPECT_LT(blocks[i - 1].freed, i + 1 < blocks.size() ? blocks[i + 1].allocated : SIZE_MAX);
  }
  EXPECT_EQ(blocks.back().freed, 2 * blocks.size() - 1) << "the last block goes to the caller";
}

TEST(HeapRecordingTest, ReservingTakesOneBlockAndKeepsIt) {
  std::vector<Lifetime> blocks;
  {
    const HeapRecording recording;
    const auto s = sliceNoEscape();
    blocks = lifetimes(recording.events());
  }
  ASSERT_EQ(blocks.size(), 1U);
  EXPECT_EQ(blocks[0].size, 800U);
  EXPECT_EQ(blocks[0].freed, 1U) << "the block goes to the caller";
}

TEST(HeapRecordingTest, RecordingTakesNoHeapAndSeesOnlyItsOwnTime) {
  const instruments::AllocationCounter counter;
  { const HeapRecording unused; }
  EXPECT_EQ(counter.count(), 0);

  // Boxes made out of line, which the optimiser cannot leave out as it may a local new-expression.
  auto before = escapingBox(1);
  const HeapRecording recording;
  before.reset();
  const auto during = escapingBox(2);
  ASSERT_EQ(recording.events().size(), 2U);
  EXPECT_EQ(recording.events()[0].kind, HeapEvent::Kind::free);
  EXPECT_EQ(recording.events()[1].kind, HeapEvent::Kind::allocation);
  EXPECT_EQ(recording.events()[1].block, during.get());
}

TEST(HeapRecordingTest, AnInnerRecordingHidesNothingFromTheOuterOne) {
  const HeapRecording outer;
  auto first = escapingBox(1);
  {
    const HeapRecording inner;
    first.reset();
    ASSERT_EQ(inner.events().size(), 1U);
    EXPECT_EQ(inner.events()[0].kind, HeapEvent::Kind::free);
  }
  const auto last = escapingBox(2);
  ASSERT_EQ(outer.events().size(), 3U);
  EXPECT_EQ(outer.events()[0].kind, HeapEvent::Kind::allocation);
  EXPECT_EQ(outer.events()[1].kind, HeapEvent::Kind::free);
  EXPECT_EQ(outer.events()[1].block, outer.events()[0].block);
  EXPECT_EQ(outer.events()[2].block, last.get());
}

// An outer recording that ends first leaves the inner one recording alone, and nothing passing
// events on to the ended one (AddressSanitizer, in the asan preset, sees any write to it).
TEST(HeapRecordingTest, AnOuterRecordingMayEndBeforeAnInnerOne) {
  auto outer = std::make_unique<HeapRecording>();
  const HeapRecording inner;
  outer.reset();
  const auto during = escapingBox(1);
  ASSERT_EQ(inner.events().size(), 2U) << "the outer one's free, then the box";
  EXPECT_EQ(inner.events()[1].block, during.get());
  {
    const HeapRecording innermost;
    const auto later = escapingBox(2);
    EXPECT_EQ(innermost.events().size(), 1U);
  }
  EXPECT_EQ(inner.events().size(), 4U);
}

TEST(HeapRecordingTest, RecordsTheAlignedFormsWithTheirBlocks) {
  const HeapRecording recording;
  void* const block = ::operator new (48, std::align_val_t{64});
  ::operator delete (block, std::align_val_t{64});
  ASSERT_EQ(recording.events().size(), 2U);
  EXPECT_EQ(recording.events()[0].kind, HeapEvent::Kind::allocation);
  EXPECT_EQ(recording.events()[0].size, 48U);
  EXPECT_EQ(recording.events()[1].kind, HeapEvent::Kind::free);
  // Compared as a truth: printing a freed block's address reads to the analyzer as using it.
  EXPECT_TRUE(recording.events()[1].block == block);
}

// Made before the recording and started inside it, another thread's allocations are its own. (A
// promise, not a std::latch: MinGW-w64's libstdc++ 12 can miss a latch's wake-up, and the test
// then hangs under wine.)
TEST(HeapRecordingTest, SeesNothingThatAnotherThreadDoes) {
  std::promise<void> start;
  std::thread other([started = start.get_future()] {
    started.wait();
    (void)escapingBox(1);
  });
  const HeapRecording recording;
  start.set_value();
  other.join();
  EXPECT_EQ(recording.events().size(), 0U);
}

TEST(HeapRecordingTest, EventsPastItsCapacityAreCountedNotKept) {
  const HeapRecording recording;
  constexpr std::size_t roundTrips = HeapRecording::capacity / 2 + 3;
  for (std::size_t i = 0; i < roundTrips; ++i) {
    (void)escapingBox(0);
  }
  EXPECT_EQ(recording.events().size(), HeapRecording::capacity);
  EXPECT_EQ(recording.dropped(), 6U);
}

}  // namespace
}  // namespace demo
