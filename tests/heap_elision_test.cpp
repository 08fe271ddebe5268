// Which allocations the optimiser removes, pinned per compiler and build, so that a compiler that
// changes its mind is named in the failure; and the escaping counterparts, which always allocate.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <optimize_demo/allocation_counter.h>
#include "heap_elision.h"
#include "toolchain.h"

namespace demo {
namespace {

// Whose measurements hold for this build. The figures were measured with g++ 12 and clang++ 14;
// another version may remove more or less, so its counts are reported, not judged.
enum class Remover { nobody, gcc12, clang14, unmeasured };

constexpr Remover removerOfThisBuild() {
#if !defined(__OPTIMIZE__)
  return Remover::nobody;  // Unoptimised code keeps every new-expression.
#elif defined(__clang__) && __clang_major__ == 14
  return Remover::clang14;  // It removes the same with AddressSanitizer as without.
#elif defined(__clang__)
  return Remover::unmeasured;
#elif defined(__GNUC__) && __GNUC__ == 12 && defined(__SANITIZE_ADDRESS__)
  return Remover::nobody;  // GCC's AddressSanitizer keeps every call to operator new.
#elif defined(__GNUC__) && __GNUC__ == 12
  return Remover::gcc12;
#else
  return Remover::unmeasured;
#endif
}

struct LocalCase {
  const char* name;
  std::int64_t (*run)();
  std::int64_t result;
  // Allocations left in the optimised code by g++ 12 and by clang++ 14 (with libstdc++ or libc++).
  std::int64_t byGcc12;
  std::int64_t byClang14;
};

class LocalValueTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalValueTest, AllocatesWhatThisCompilerWasMeasuredToLeave) {
  const auto& [name, run, result, byGcc12, byClang14] = GetParam();
  const instruments::AllocationCounter counter;
  const std::int64_t value = run();
  const std::int64_t made = counter.count();
  EXPECT_EQ(value, result);

  std::int64_t expected = 1;
  switch (removerOfThisBuild()) {
    case Remover::nobody:
      break;
    case Remover::gcc12:
      expected = byGcc12;
      break;
    case Remover::clang14:
      expected = byClang14;
      break;
    case Remover::unmeasured:
      GTEST_SKIP() << "no figures measured for " << toolchain::compilerName() << ", which left "
                   << made << " allocation(s) in local" << name;
  }
  EXPECT_EQ(made, expected) << toolchain::compilerName() << " left " << made
                            << " allocation(s) in local" << name
                            << " where it was measured to leave " << expected
                            << ": the compiler changed its mind about removing them";
}

INSTANTIATE_TEST_SUITE_P(
    Routines, LocalValueTest,
    ::testing::Values(LocalCase{"Box", [] { return localBox(7); }, 7, 0, 0},
                      LocalCase{"Text", [] { return static_cast<std::int64_t>(localText('x')); },
                                static_cast<std::int64_t>(localTextLength), 1, 0},
                      LocalCase{"Sequence", [] { return localSequence(); }, 4950, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EscapingValueTest, MemoryHandedToTheCallerIsAlwaysAllocated) {
  const instruments::AllocationCounter boxCounter;
  const auto box = escapingBox(7);
  EXPECT_EQ(boxCounter.count(), 1);
  EXPECT_EQ(*box, 7);

  const instruments::AllocationCounter textCounter;
  const std::string text = escapingText('x');
  EXPECT_EQ(textCounter.count(), 1);
  EXPECT_EQ(text, std::string(localTextLength, 'x'));
}

}  // namespace
}  // namespace demo
