// The counting operator new behaves as the library's own does where a program can tell: it calls
// the new-handler and throws where that throws, its nothrow forms return null, and only the
// allocations that succeed are counted.
#include <gtest/gtest.h>

#include <optimize_demo/allocation_counter.h>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace demo {
namespace {

// More than any heap holds, yet a size malloc is asked for and refuses.
constexpr std::size_t tooLarge = std::numeric_limits<std::size_t>::max() / 2;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
constexpr bool threadSanitizer = false;
#elif defined(__SANITIZE_THREAD__)
constexpr bool addressSanitizer = false;
constexpr bool threadSanitizer = true;
#elif defined(__has_feature)
constexpr bool addressSanitizer = __has_feature(address_sanitizer);
constexpr bool threadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool addressSanitizer = false;
constexpr bool threadSanitizer = false;
#endif

// Under AddressSanitizer the counter leaves operator new to the sanitizer and counts through its
// hooks; and a sanitizer's malloc ends the process on a size it cannot give, where glibc's
// returns null.
constexpr bool countingOperatorNew = !addressSanitizer;
constexpr bool mallocReturnsNullWhenOut = !addressSanitizer && !threadSanitizer;

TEST(AllocationCounterTest, CountsTheNothrowAndAlignedFormsWithTheirSizes) {
  const instruments::AllocationCounter counter;
  void* const plain = ::operator new(24, std::nothrow);
  void* const aligned = ::operator new (40, std::align_val_t{64}, std::nothrow);
  EXPECT_NE(plain, nullptr);
  EXPECT_NE(aligned, nullptr);
  EXPECT_EQ(counter.count(), 2);
  EXPECT_EQ(counter.bytes(), 64);
  ::operator delete(plain, std::nothrow);
  ::operator delete (aligned, std::align_val_t{64}, std::nothrow);
}

// Rounding the size up to a whole number of alignments would wrap around to a small block.
TEST(AllocationCounterTest, AnAlignedSizeTooLargeToRoundUpThrowsAndIsNotCounted) {
  if (!countingOperatorNew) {
    GTEST_SKIP() << "under AddressSanitizer, operator new is the sanitizer's";
  }
  const instruments::AllocationCounter counter;
  constexpr std::align_val_t alignment{64};
  // Read at run time, so that no compiler refuses the size where it can see it.
  volatile std::size_t wrapping = std::numeric_limits<std::size_t>::max() - 10;
  // Freed should it come back, though by then the test has failed.
  EXPECT_THROW(::operator delete(::operator new(wrapping, alignment), alignment), std::bad_alloc);
  EXPECT_EQ(counter.count(), 0);
}

// The handler is called each time the heap refuses, until it gives up by removing itself.
TEST(AllocationCounterTest, CallsTheNewHandlerUntilItGivesUpThenThrows) {
  if (!mallocReturnsNullWhenOut) {
    GTEST_SKIP() << "a sanitizer's malloc ends the process instead of returning null";
  }
  static int calls = 0;
  calls = 0;
  const std::new_handler previous = std::set_new_handler([] {
    if (++calls == 3) {
      std::set_new_handler(nullptr);
    }
  });
  const instruments::AllocationCounter counter;
  EXPECT_THROW(::operator delete(::operator new(tooLarge)), std::bad_alloc);
  void* const none = ::operator new(tooLarge, std::nothrow);
  EXPECT_EQ(none, nullptr);
  ::operator delete(none, std::nothrow);
  std::set_new_handler(previous);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(counter.count(), 0) << "an allocation that failed was counted";
}

// The check the counter must not take away from AddressSanitizer: a block made by operator new and
// freed by free(). A counting operator new that took its blocks from malloc would make them
// malloc's, and the mismatch would go unseen; the array forms, which the counter leaves to the
// library, would be caught either way. Called through pointers, so that the compiler cannot see
// the mismatch and refuse it.
TEST(AllocationCounterDeathTest, AddressSanitizerStillSeesNewAndFreeThatDoNotMatch) {
  if (!addressSanitizer) {
    GTEST_SKIP() << "only AddressSanitizer checks that new and free match";
  }
  void* (*volatile const allocate)(std::size_t) = &::operator new;
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): the mismatch is the point.
  void (*volatile const release)(void*) = [](void* block) { std::free(block); };
  EXPECT_DEATH(release(allocate(16)), "alloc-dealloc-mismatch");
}

}  // namespace
}  // namespace demo
