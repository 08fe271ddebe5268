// Passing a Person by value: the text it produces, and the allocations the copy and the result
// cost.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "allocation_counter.h"
#include "person.h"
#include "value_passing.h"

namespace demo {
namespace {

struct ProcessCase {
  const char* name;
  Person p;
  std::string expected;
  // The result is always one allocation; a name too long for the string's inline buffer adds one
  // more, for the by-value copy of the record.
  std::int64_t allocations;
};

class ProcessPersonNewTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessPersonNewTest, FormatsTheRecordWithTheExpectedAllocations) {
  const auto& [_, p, expected, allocations] = GetParam();
  const Person before = p;

  const testing::AllocationCounter counter;
  const std::string text = processPersonNew(p);
  const std::int64_t made = counter.count();

  EXPECT_EQ(text, expected);
  EXPECT_EQ(made, allocations);
  EXPECT_EQ(p, before) << "the caller's record must not change";
}

constexpr auto minAge = std::numeric_limits<std::int64_t>::min();
constexpr auto maxAge = std::numeric_limits<std::int64_t>::max();
const std::string longName(40, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessPersonNewTest,
    ::testing::Values(
        ProcessCase{"Alice", {"Alice", 25}, "Alice is 25 years old", 1},
        ProcessCase{"EmptyName", {"", 25}, " is 25 years old", 1},
        ProcessCase{"NegativeAge", {"Bob", -7}, "Bob is -7 years old", 1},
        ProcessCase{"ZeroAge", {"Eve", 0}, "Eve is 0 years old", 1},
        ProcessCase{"SmallestAge", {"Min", minAge}, "Min is -9223372036854775808 years old", 1},
        ProcessCase{"LargestAge", {"Max", maxAge}, "Max is 9223372036854775807 years old", 1},
        ProcessCase{"MultibyteName", {"李雷", 9}, "李雷 is 9 years old", 1},
        ProcessCase{
            "NameTooLongForTheInlineBuffer", {longName, 40}, longName + " is 40 years old", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace demo
