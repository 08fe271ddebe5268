// Borrowing records from personPool: fresh and reused records, clearing on release, and the
// allocations a round trip costs once the pool is warm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <optimize_demo/allocation_counter.h>
#include "person_pool.h"
#include "person_printer.h"

namespace demo {
namespace {

// Every test starts from an empty pool, as the program does.
class PersonPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { drain(); }
  void TearDown() override { drain(); }

  static void drain() {
    while (personPool.idleCount() > 0) {
      (void)personPool.take();
    }
  }
};

TEST_F(PersonPoolTest, TheFactoryMakesAClearedRecord) {
  const auto p = personPool.take();
  EXPECT_EQ(*p, (Person{"", 0}));
}

TEST_F(PersonPoolTest, AFirstRecordIsTheOneAllocationOfTheFactory) {
  const instruments::AllocationCounter counter;
  auto p = createPersonNew("Bob", 30);
  const std::int64_t made = counter.count();

  EXPECT_EQ(made, 1);
  EXPECT_EQ(*p, (Person{"Bob", 30}));
  releasePerson(std::move(p));
}

TEST_F(PersonPoolTest, AReleasedRecordIsClearedAndIdle) {
  auto p = createPersonNew("Bob", 30);
  const Person* address = p.get();
  releasePerson(std::move(p));

  ASSERT_EQ(personPool.idleCount(), 1U);
  const auto idle = personPool.take();
  EXPECT_EQ(idle.get(), address);
  EXPECT_EQ(*idle, (Person{"", 0}));
}

struct RoundTripCase {
  const char* name;
  std::string firstName;
  // Fits the room that the first name left in the reused record's string.
  std::string secondName;
  std::int64_t secondAge;
};

class PersonPoolRoundTripTest : public PersonPoolTest,
                                public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PersonPoolRoundTripTest, AReusedRecordShowsOnlyItsNewValuesAndAllocatesNothing) {
  const auto& [_, firstName, secondName, secondAge] = GetParam();
  releasePerson(createPersonNew(firstName, 30));

  const instruments::AllocationCounter takeCounter;
  auto p = createPersonNew(secondName, secondAge);
  const std::int64_t madeByTaking = takeCounter.count();
  EXPECT_EQ(*p, (Person{secondName, secondAge}));

  const instruments::AllocationCounter releaseCounter;
  releasePerson(std::move(p));
  const std::int64_t madeByReleasing = releaseCounter.count();

  EXPECT_EQ(madeByTaking, 0);
  EXPECT_EQ(madeByReleasing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PersonPoolRoundTripTest,
    ::testing::Values(RoundTripCase{"ShortNames", "Bob", "Ann", 41},
                      RoundTripCase{"EmptyNameNegativeAge", "Bob", "", -1},
                      RoundTripCase{"LongNameIntoTheRoomOfALongerOne", std::string(40, 'a'),
                                    std::string(32, 'b'), 7},
                      RoundTripCase{"ShortNameAfterALongOne", std::string(40, 'a'), "Bob", 30}),
    [](const auto& info) { return std::string(info.param.name); });

// A burst: `size` records taken, then all given back, once to warm the pool and once counted.
template <std::size_t Capacity>
std::int64_t allocationsOfAWarmBurst(ObjectPool<Person, Capacity>& pool, std::size_t size) {
  std::vector<std::unique_ptr<Person>> records;
  records.reserve(size);
  const auto burst = [&] {
    while (records.size() < size) {
      records.push_back(takePerson(pool, "Bob", 30));
    }
    for (auto& p : records) {
      giveBackPerson(pool, std::move(p));
    }
    records.clear();
  };
  burst();
  const instruments::AllocationCounter counter;
  burst();
  return counter.count();
}

class PersonPoolBurstTest : public PersonPoolTest,
                            public ::testing::WithParamInterface<std::size_t> {};

// A pool keeps at most its bound of idle records, so a burst past the bound makes and frees the
// surplus every time, and a bound as large as the largest burst makes nothing once warm.
TEST_P(PersonPoolBurstTest, AWarmPoolAllocatesOnlyForTheRecordsPastItsBound) {
  const std::size_t size = GetParam();
  constexpr std::size_t personPoolBound = 8;
  const auto surplus = static_cast<std::int64_t>(std::max(size, personPoolBound) - personPoolBound);
  EXPECT_EQ(allocationsOfAWarmBurst(personPool, size), surplus);

  ObjectPool<Person, 256> largePool{makeClearedPerson};
  EXPECT_EQ(allocationsOfAWarmBurst(largePool, size), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PersonPoolBurstTest, ::testing::Values(1, 8, 9, 16, 256));

}  // namespace
}  // namespace demo
