// Passing a Person by value: the text it produces and the allocations the copy and the result
// cost; and a sink, where passing by value saves the allocation that a reference would need.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <optimize_demo/allocation_counter.h>
#include "library_rules.h"
#include "person.h"
#include "person_printer.h"
#include "value_passing.h"

namespace demo {
namespace {

using toolchain::allocationsToHold;

// Measures the text and the heap allocations of passing a Person by value, then compares two ways
// of handing over a name. Each test prepares its strings before starting a counter and reads the
// count before any expectation runs, so only the call under test is measured. Expected counts come
// from allocationsToHold, which keeps them tied to string length instead of fixed numbers.
struct ProcessCase {
  const char* name;
  Person p;
  std::string expected;
};

class ProcessPersonNewTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessPersonNewTest, FormatsTheRecordWithTheExpectedAllocations) {
  const auto& [_, p, expected] = GetParam();
  // Copied before the counter starts, because a long name would allocate here too and inflate the
  // count.
  const Person before = p;

  const instruments::AllocationCounter counter;
  const std::string text = processPersonNew(p);
  const std::int64_t made = counter.count();

  EXPECT_EQ(text, expected);
  // The copy of the record's name, then the result: each allocates only if it outgrows the
  // string's inline buffer.
  EXPECT_EQ(made, allocationsToHold(p.Name) + allocationsToHold(expected));
  EXPECT_EQ(p, before) << "the caller's record must not change";
}

constexpr auto minAge = std::numeric_limits<std::int64_t>::min();
constexpr auto maxAge = std::numeric_limits<std::int64_t>::max();
// Forty characters outgrow the inline buffer, so that row expects an allocation for the copied
// name and another for the 56-character result.
const std::string longName(40, 'x');

// An empty name with age 5 gives 15 characters, and with age 25 gives 16, which straddles a
// 15-character inline buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessPersonNewTest,
    ::testing::Values(
        ProcessCase{"Alice", {"Alice", 25}, "Alice is 25 years old"},
        ProcessCase{"EmptyName", {"", 25}, " is 25 years old"},
        ProcessCase{"ShortEnoughToStayInline", {"", 5}, " is 5 years old"},
        ProcessCase{"NegativeAge", {"Bob", -7}, "Bob is -7 years old"},
        ProcessCase{"ZeroAge", {"Eve", 0}, "Eve is 0 years old"},
        ProcessCase{"SmallestAge", {"Min", minAge}, "Min is -9223372036854775808 years old"},
        ProcessCase{"LargestAge", {"Max", maxAge}, "Max is 9223372036854775807 years old"},
        ProcessCase{"MultibyteName", {"李雷", 9}, "李雷 is 9 years old"},
        ProcessCase{
            "NameTooLongForTheInlineBuffer", {longName, 40}, longName + " is 40 years old"}),
    [](const auto& info) { return std::string(info.param.name); });

class SinkTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SinkTest, MovingIntoAByValueParameterSavesTheCopyAReferenceMakes) {
  const std::string& name = GetParam();
  // The move uses up this copy, leaving name intact for the second call and the comparisons.
  std::string callersName = name;

  const instruments::AllocationCounter byValueCounter;
  const Person moved = makePerson(std::move(callersName), 30);
  const std::int64_t byValue = byValueCounter.count();

  const instruments::AllocationCounter byReferenceCounter;
  const Person copied = makePersonFromReference(name, 30);
  const std::int64_t byReference = byReferenceCounter.count();

  // The extra parentheses stop the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(moved, (Person{name, 30}));
  EXPECT_EQ(copied, (Person{name, 30}));
  EXPECT_EQ(byValue, 0) << "the moved-in buffer should change hands";
  EXPECT_EQ(byReference, allocationsToHold(name));
}

// Lengths 15 and 16, then 22 and 23, sit on either side of the inline capacities of common
// standard libraries.
INSTANTIATE_TEST_SUITE_P(Names, SinkTest,
                         ::testing::Values("", "Bob", std::string(15, 'x'), std::string(16, 'x'),
                                           std::string(22, 'x'), std::string(23, 'x'), longName),
                         [](const auto& info) {
                           // Lengths must stay distinct, since two names of equal length would
                           // produce the same test name.
                           return "Length" + std::to_string(info.param.size());
                         });

}  // namespace
}  // namespace demo
