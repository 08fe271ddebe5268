// The generic pool: reuse before the factory, a bound on idle objects, ownership of them, and a
// factory that makes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include <optimize_demo/allocation_counter.h>
#include "locked_pool.h"
#include "object_pool.h"

namespace demo {
namespace {

// Counts the live objects of its type, so a test can see the pool free what it owns.
struct Tracked {
  Tracked() noexcept { ++alive; }
  ~Tracked() { --alive; }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  static inline int alive = 0;
  static inline int made = 0;
};

std::unique_ptr<Tracked> makeTracked() {
  ++Tracked::made;
  return std::make_unique<Tracked>();
}

class ObjectPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::alive = 0;
    Tracked::made = 0;
  }

  // Protected, as GoogleTest's fixtures share their state with the tests they define.
  // NOLINTNEXTLINE(cppcoreguidelines-non-private-member-variables-in-classes)
  ObjectPool<Tracked, 2> pool{makeTracked};
};

TEST_F(ObjectPoolTest, TakesFromTheFactoryOnlyWhenNothingIsIdle) {
  auto first = pool.take();
  ASSERT_NE(first.get(), nullptr);
  EXPECT_EQ(Tracked::made, 1);

  const Tracked* address = first.get();
  pool.giveBack(std::move(first));
  const auto again = pool.take();

  EXPECT_TRUE(again.get() == address);
  EXPECT_EQ(Tracked::made, 1);
  EXPECT_EQ(pool.idleCount(), 0U);
}

TEST_F(ObjectPoolTest, GivingBackNeverAllocatesAndAFullPoolFreesTheSurplus) {
  auto a = pool.take();
  auto b = pool.take();
  auto c = pool.take();
  ASSERT_EQ(Tracked::alive, 3);

  const instruments::AllocationCounter counter;
  pool.giveBack(std::move(a));
  pool.giveBack(std::move(b));
  pool.giveBack(std::move(c));
  const std::int64_t made = counter.count();

  EXPECT_EQ(made, 0);
  EXPECT_EQ(pool.idleCount(), 2U);
  EXPECT_EQ(Tracked::alive, 2) << "the object given back to a full pool must be freed";
}

// Checked in the optimised test build, where an assert would be compiled out.
TEST_F(ObjectPoolTest, GivingBackNullKeepsNothingAndTakeStillNeverReturnsNull) {
  pool.giveBack(nullptr);
  EXPECT_EQ(pool.idleCount(), 0U);

  const auto taken = pool.take();
  EXPECT_NE(taken.get(), nullptr);
  EXPECT_EQ(Tracked::made, 1);
}

// A factory that could make nothing: taking from an empty pool throws, as operator new does,
// instead of handing out null, from either pool.
std::unique_ptr<Tracked> makeNothing() { return nullptr; }

TEST(ObjectPoolFactoryTest, AFactoryThatGivesNullMakesTakeThrow) {
  ObjectPool<Tracked, 2> pool{makeNothing};
  EXPECT_THROW(static_cast<void>(pool.take()), std::bad_alloc);
  LockedPool<Tracked, 2> locked{makeNothing};
  EXPECT_THROW(static_cast<void>(locked.take()), std::bad_alloc);
}

TEST(ObjectPoolLifetimeTest, ThePoolFreesItsIdleObjectsWhenItEnds) {
  Tracked::alive = 0;
  {
    ObjectPool<Tracked, 2> pool{makeTracked};
    pool.giveBack(pool.take());
    ASSERT_EQ(Tracked::alive, 1);
  }
  EXPECT_EQ(Tracked::alive, 0);
}

}  // namespace
}  // namespace demo
