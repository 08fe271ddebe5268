// Pooling records across threads: each thread's own pool, a record that crosses from one thread's
// pool to another's, and one pool shared behind a lock by two busy threads. The tsan preset runs
// these under ThreadSanitizer, which fails them on any data race.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <utility>

#include "allocation_counter.h"
#include "person_printer.h"
#include "thread_pools.h"

namespace demo {
namespace {

constexpr int roundTrips = 10'000;

// Runs work(0) and work(1) on two threads at once, and waits for both. (std::thread, not
// std::jthread: libc++ 14 does not have jthread yet.)
template <typename Work>
void onTwoThreads(Work work) {
  std::thread first(work, std::size_t{0});
  std::thread second(work, std::size_t{1});
  first.join();
  second.join();
}

struct PoolRoutines {
  const char* name;
  std::unique_ptr<Person> (*take)(std::string_view, std::int64_t);
  void (*giveBack)(std::unique_ptr<Person>);
  // Records the two threads may still make between them after one round trip each: none for
  // pools of their own; for a shared pool, one, if the other thread holds the only record so far.
  std::int64_t mostMadeOnceWarm;
};

class ConcurrentPoolTest : public ::testing::TestWithParam<PoolRoutines> {};

// Two threads at once, each taking records with its own name and giving them back: each must
// always see its own values, and once warm the pools make no more than the records in flight. A
// first round trip per thread comes before the count: it makes the thread's first record, and the
// first use of a thread_local pool registers its destructor, which MinGW-w64's runtime does with
// operator new.
TEST_P(ConcurrentPoolTest, TwoBusyThreadsEachSeeOnlyTheirOwnValues) {
  // Named, not unpacked: a lambda may not capture a structured binding before clang 16.
  const PoolRoutines& pool = GetParam();
  std::array<std::int64_t, 2> made{};
  std::array<int, 2> wrongValues{};
  onTwoThreads([&](std::size_t t) {
    const std::string name = "thread " + std::to_string(t);
    const auto age = static_cast<std::int64_t>(t);
    pool.giveBack(pool.take(name, age));
    const testing::AllocationCounter counter;
    for (int i = 0; i < roundTrips; ++i) {
      auto p = pool.take(name, age);
      wrongValues.at(t) += *p == Person{name, age} ? 0 : 1;
      pool.giveBack(std::move(p));
    }
    made.at(t) = counter.count();
  });
  EXPECT_EQ(wrongValues, (std::array{0, 0}));
  EXPECT_LE(made[0] + made[1], pool.mostMadeOnceWarm);
}

INSTANTIATE_TEST_SUITE_P(Pools, ConcurrentPoolTest,
                         ::testing::Values(PoolRoutines{"PoolPerThread", createPersonThisThread,
                                                        releasePersonThisThread, 0},
                                           PoolRoutines{"LockedSharedPool", createPersonShared,
                                                        releasePersonShared, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadPersonPoolTest, EachThreadMakesItsOwnFirstRecordAndThenReusesIt) {
  std::array<std::int64_t, 2> made{};
  std::array<const Person*, 2> reused{};
  // Both threads hold their pools' records until both are done, so the records live at once.
  std::latch bothDone(2);
  onTwoThreads([&](std::size_t t) {
    // The pool's first use in a thread registers its destructor; see above.
    (void)threadPersonPool.idleCount();
    const testing::AllocationCounter counter;
    auto first = createPersonThisThread("Bob", 30);
    const Person* address = first.get();
    releasePersonThisThread(std::move(first));
    auto second = createPersonThisThread("Ann", 41);
    reused.at(t) = second.get() == address ? address : nullptr;
    made.at(t) = counter.count();
    releasePersonThisThread(std::move(second));
    bothDone.arrive_and_wait();
  });
  EXPECT_EQ(made, (std::array<std::int64_t, 2>{1, 1}));
  ASSERT_NE(reused[0], nullptr);
  ASSERT_NE(reused[1], nullptr);
  EXPECT_NE(reused[0], reused[1]) << "each thread reuses a record of its own";
}

// The case that trips pools per thread: a record taken on one thread and given back on another
// joins the other thread's pool. It is not lost: that thread reuses it, and frees it when it
// ends (a leak or a second free would fail this under the sanitizers).
TEST(ThreadPersonPoolTest, ARecordGivenBackOnAnotherThreadIsReusedThere) {
  auto p = createPersonThisThread("Bob", 30);
  const Person* address = p.get();
  const std::size_t idleHere = threadPersonPool.idleCount();

  std::size_t idleThere = 0;
  const Person* takenThere = nullptr;
  std::int64_t madeThere = -1;
  std::thread([&] {
    releasePersonThisThread(std::move(p));
    idleThere = threadPersonPool.idleCount();
    const testing::AllocationCounter counter;
    auto again = createPersonThisThread("Ann", 41);
    madeThere = counter.count();
    takenThere = again.get();
    releasePersonThisThread(std::move(again));
  }).join();

  EXPECT_EQ(idleThere, 1u);
  EXPECT_EQ(takenThere, address);
  EXPECT_EQ(madeThere, 0);
  EXPECT_EQ(threadPersonPool.idleCount(), idleHere) << "the record never came back to this thread";
}

}  // namespace
}  // namespace demo
