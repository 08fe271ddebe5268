// The counter over the whole heap sees what the operator new counter cannot: the C library's
// allocations, made by the program (malloc, strdup) or by the library itself (a thread_local's
// destructor registered with calloc), and operator new's once each, as the malloc it makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <optimize_demo/allocation_counter.h>

namespace demo {
namespace {

using instruments::AllocationCounter;
using instruments::HeapEvent;
using instruments::HeapRecording;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

// The C library's calls, read through volatile pointers so that no compiler pairs a malloc with
// its free and leaves both out, as it may with calls it knows.
void* (*volatile cMalloc)(std::size_t) = std::malloc;
void* (*volatile cCalloc)(std::size_t, std::size_t) = std::calloc;
void* (*volatile cRealloc)(void*, std::size_t) = std::realloc;
void (*volatile cFree)(void*) = std::free;

TEST(WholeHeapCounterTest, CountsTheCLibrarysAllocationsWithTheirSizes) {
  const AllocationCounter counter;
  void* const plain = cMalloc(24);
  void* const zeroed = cCalloc(3, 8);
  char* const copy = ::strdup("twelve bytes");  // its 13 with the terminator, from glibc's malloc
  EXPECT_NE(plain, nullptr);
  EXPECT_NE(zeroed, nullptr);
  EXPECT_NE(copy, nullptr);
  EXPECT_EQ(counter.count(), 3);
  EXPECT_EQ(counter.bytes(), 24 + 24 + 13);
  cFree(plain);
  cFree(zeroed);
  cFree(copy);
  EXPECT_EQ(counter.count(), 3) << "a free is no allocation";
}

// operator new takes its block from malloc: counted there, it must not be counted twice.
TEST(WholeHeapCounterTest, CountsOperatorNewOnceAsTheMallocItMakes) {
  const AllocationCounter counter;
  const auto numbers = std::make_unique<std::vector<int>>(10);
  EXPECT_EQ(counter.count(), 2) << "the vector and its room for ten";
  EXPECT_EQ(counter.bytes(),
            static_cast<std::int64_t>(sizeof(std::vector<int>) + 10 * sizeof(int)));
}

// Each realloc that hands a block back asked the heap again; the recording pairs the old block's
// free with its allocation, so a timeline drawn from it ends every block.
TEST(WholeHeapCounterTest, ARecordingSeesEachReallocAsTheOldBlocksFreeAndANewAllocation) {
  const HeapRecording recording;
  void* const first = cMalloc(16);
  void* const grown = cRealloc(first, 4096);
  ASSERT_NE(grown, nullptr);
  cFree(grown);
  const auto events = recording.events();
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[0].kind, HeapEvent::Kind::allocation);
  EXPECT_EQ(events[0].size, 16U);
  EXPECT_EQ(events[1].kind, HeapEvent::Kind::free);
  EXPECT_EQ(events[1].block, first);
  EXPECT_EQ(events[2].kind, HeapEvent::Kind::allocation);
  EXPECT_EQ(events[2].block, grown);
  EXPECT_EQ(events[2].size, 4096U);
  EXPECT_EQ(events[3].kind, HeapEvent::Kind::free);
  EXPECT_EQ(events[3].block, grown);
}

bool alignedTo(const void* block, std::uintptr_t alignment) {
  // An address's alignment is its value's: there is no other way to read it.
  return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;  // NOLINT(*-reinterpret-cast)
}

TEST(WholeHeapCounterTest, CountsTheAlignedFormsAndNotAnAlignmentRefused) {
  const AllocationCounter counter;
  void* viaPosix = nullptr;
  EXPECT_EQ(::posix_memalign(&viaPosix, 64, 100), 0);
  void* const viaAligned = std::aligned_alloc(128, 256);
  void* refused = nullptr;
  EXPECT_EQ(::posix_memalign(&refused, 24, 100), EINVAL) << "24 is no power of two";
  EXPECT_EQ(refused, nullptr);
  ASSERT_NE(viaPosix, nullptr);
  ASSERT_NE(viaAligned, nullptr);
  EXPECT_TRUE(alignedTo(viaPosix, 64));
  EXPECT_TRUE(alignedTo(viaAligned, 128));
  EXPECT_EQ(counter.count(), 2);
  EXPECT_EQ(counter.bytes(), 100 + 256);
  cFree(viaPosix);
  cFree(viaAligned);
}

TEST(WholeHeapCounterTest, AnAllocationTheHeapRefusesIsNotCounted) {
  if (sanitized) {
    GTEST_SKIP() << "a sanitizer's malloc ends the process on a size it cannot give";
  }
  const AllocationCounter counter;
  EXPECT_EQ(cMalloc(std::numeric_limits<std::size_t>::max() / 2), nullptr);
  void* const kept = cMalloc(8);
  EXPECT_EQ(cRealloc(kept, std::numeric_limits<std::size_t>::max() / 2), nullptr);
  EXPECT_EQ(counter.count(), 1) << "only the 8 bytes, which the refused realloc left in place";
  cFree(kept);
}

// What the C library allocates for the program is what the operator new counter misses: the first
// use of a thread_local with a destructor registers it with glibc, which takes a block for it.
TEST(WholeHeapCounterTest, SeesTheBlockTheCLibraryTakesToRegisterAThreadsDestructor) {
  // Its end is seen from outside, so no compiler can leave the registration out.
  static std::atomic<int> ended{0};
  struct WithDestructor {
    WithDestructor() = default;
    WithDestructor(const WithDestructor&) = delete;
    WithDestructor(WithDestructor&&) = delete;
    WithDestructor& operator=(const WithDestructor&) = delete;
    WithDestructor& operator=(WithDestructor&&) = delete;
    ~WithDestructor() { ended.fetch_add(value); }
    int value = 1;
  };
  std::int64_t registered = -1;
  std::int64_t bytes = -1;
  std::thread([&] {
    const AllocationCounter counter;
    thread_local WithDestructor perThread;
    perThread.value = 2;
    registered = counter.count();
    bytes = counter.bytes();
  }).join();
  EXPECT_EQ(ended.load(), 2) << "the thread's destructor ran";
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(bytes, 32) << "glibc's entry in its list of a thread's destructors";
}

}  // namespace
}  // namespace demo
