// Everyday forms and the forms that avoid their allocations: the same results, and exactly the
// allocations the library at hand makes for each.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <optimize_demo/allocation_counter.h>
#include "everyday.h"
#include "library_rules.h"
#include "person.h"
#include "value_passing.h"

namespace demo {
namespace {

using toolchain::allocationsToHold;

// The parameter is the length of the name, from which each test builds its own person.
class BuildingTextTest : public ::testing::TestWithParam<std::size_t> {};

// Across the name lengths where each + of the everyday form starts to outgrow the string: the
// inline buffer and each doubling of the room after it.
TEST_P(BuildingTextTest, PlusAllocatesAsItGrowsWhereMeasuringFirstAllocatesAtMostOnce) {
  const Person p{std::string(GetParam(), 'x'), 25};
  const std::string age = std::to_string(p.Age);

  // Counting starts only once the person and the expected age text exist, so their allocations
  // stay out. The count is read right after the call, before the second routine or an expectation
  // can allocate on the same thread.
  const instruments::AllocationCounter plusCounter;
  const std::string joined = joinWithPlus(p);
  const std::int64_t byPlus = plusCounter.count();

  const instruments::AllocationCounter describeCounter;
  const std::string described = describePerson(p);
  const std::int64_t byDescribing = describeCounter.count();

  EXPECT_EQ(joined, described);
  // The lengths are those of the pieces appended in turn: " is ", the age and " years old". A name
  // of 9 grows to 13, 15 and then 25 characters, one of 10 to 14, 16 and 26, so with 15 characters
  // inline the age already outgrows the buffer in the second case. The age's own temporary string
  // is added separately.
  EXPECT_EQ(byPlus, toolchain::allocationsToJoin(p.Name.size(), {4, age.size(), 10}) +
                        allocationsToHold(age));
  EXPECT_EQ(byDescribing, allocationsToHold(described));
}

// The lengths become part of the test names, which must be unique within the suite, so a length
// may appear only once.
INSTANTIATE_TEST_SUITE_P(NameLengths, BuildingTextTest,
                         ::testing::Values(0, 5, 9, 10, 15, 16, 22, 26, 27, 40, 64),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

TEST(CallbackTest, StdFunctionCopiesALargeCallableToTheHeapAndATemplateNever) {
  // Zero stands for an unknown size; without this check, the comparison below would expect an
  // allocation for any capture.
  if (toolchain::functionInlineBytes == 0) {
    GTEST_SKIP() << "no figure for std::function's inline buffer in this standard library";
  }
  // Bob and Ben are the two matches: Bea is too young, Ann has the wrong initial, and Ben's 18
  // shows that the age limit is inclusive.
  const std::vector<Person> people{{"Bob", 30}, {"Bea", 12}, {"Ann", 41}, {"Ben", 18}};

  const instruments::AllocationCounter functionCounter;
  const std::int64_t inFunction = callbackInFunction(people, "B", 18);
  const std::int64_t byFunction = functionCounter.count();

  const instruments::AllocationCounter templateCounter;
  const std::int64_t asTemplate = callbackAsTemplate(people, "B", 18);
  const std::int64_t byTemplate = templateCounter.count();

  EXPECT_EQ(inFunction, 2);
  EXPECT_EQ(asTemplate, 2);
  // A capture of exactly the inline size is expected to fit; only a larger one costs a block.
  EXPECT_EQ(byFunction, callbackCaptureBytes > toolchain::functionInlineBytes ? 1 : 0)
      << "the callback captures " << callbackCaptureBytes << " bytes; std::function holds "
      << toolchain::functionInlineBytes << " inline";
  EXPECT_EQ(byTemplate, 0);
}

class SharedOwnershipTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedOwnershipTest, MakeSharedAllocatesTheRecordAndItsCountsTogether) {
  const std::string& name = GetParam();

  const instruments::AllocationCounter uniqueCounter;
  const auto fromUnique = shareFromUnique(name, 30);
  const std::int64_t byUnique = uniqueCounter.count();

  const instruments::AllocationCounter makeSharedCounter;
  const auto withMakeShared = shareWithMakeShared(name, 30);
  const std::int64_t byMakeShared = makeSharedCounter.count();

  // Compares the records, not the pointers, since each form makes its own.
  EXPECT_EQ(*fromUnique, (Person{name, 30}));
  EXPECT_EQ(*withMakeShared, (Person{name, 30}));
  // Besides the name's own allocation: the record, then the counts; or one block for both.
  EXPECT_EQ(byUnique, allocationsToHold(name) + 2);
  // Where a 40-character name needs one block, this makes 2 against 3 above; for an inline "Bob"
  // it is 1 against 2.
  EXPECT_EQ(byMakeShared, allocationsToHold(name) + 1);
}

INSTANTIATE_TEST_SUITE_P(Names, SharedOwnershipTest, ::testing::Values("Bob", std::string(40, 'x')),
                         [](const auto& info) {
                           // Named by length, giving Length3 and Length40, rather than by the text
                           // itself.
                           return "Length" + std::to_string(info.param.size());
                         });

class HashMapTest : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(HashMapTest, ReservingAllocatesOneBucketArrayInsteadOfOneAtEachRehash) {
  const std::int64_t n = GetParam();

  const instruments::AllocationCounter emptyCounter;
  const Squares fromEmpty = fillMapFromEmpty(n);
  const std::int64_t byFromEmpty = emptyCounter.count();

  const instruments::AllocationCounter reservedCounter;
  const Squares reserved = fillMapReserved(n);
  const std::int64_t byReserved = reservedCounter.count();

  EXPECT_EQ(fromEmpty, reserved);
  // Stops the test on a wrong size, before the lookup below asks for the last key.
  ASSERT_EQ(std::ssize(reserved), n);
  // Keys run from 0, so for n = 1000 the last is 999, with the value 998001.
  EXPECT_EQ(reserved.at(n - 1), (n - 1) * (n - 1));
  // A node per key either way.
  EXPECT_EQ(byFromEmpty, n + toolchain::bucketArraysToFill(n));
  // The one extra block is the bucket array, expected even for a single key: 2 blocks for n = 1,
  // 101 for n = 100.
  EXPECT_EQ(byReserved, n + 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HashMapTest, ::testing::Values(1, 2, 13, 100, 1000));

class TextParameterTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TextParameterTest, AConstStringReferenceMakesATemporaryWhereAViewMakesNone) {
  std::string text(GetParam(), 'x');
  if (!text.empty()) {
    // A single space at the very end means both routines must read the whole text to count 1. The
    // empty text is left alone, as back() needs a character, and so expects 0.
    text.back() = ' ';
  }
  // A `const char*`, as a string literal is at the call.
  const char* characters = text.c_str();

  const instruments::AllocationCounter stringCounter;
  const std::int64_t inString = countSpacesInString(characters);
  const std::int64_t byString = stringCounter.count();

  const instruments::AllocationCounter viewCounter;
  const std::int64_t inView = countSpacesInView(characters);
  const std::int64_t byView = viewCounter.count();

  EXPECT_EQ(inString, text.empty() ? 0 : 1);
  EXPECT_EQ(inView, inString);
  // The temporary string copies the characters, so it costs what holding the text costs; a view
  // keeps only a pointer and a length.
  EXPECT_EQ(byString, allocationsToHold(text));
  EXPECT_EQ(byView, 0);
}

// 15 and 16 lie on either side of libstdc++'s inline capacity, 22 and 23 on either side of
// libc++'s on 64-bit platforms.
INSTANTIATE_TEST_SUITE_P(Lengths, TextParameterTest, ::testing::Values(0, 15, 16, 22, 23, 40),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

}  // namespace
}  // namespace demo
