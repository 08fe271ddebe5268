// Pooling records across threads: each thread's own pool, a record that crosses from one thread's
// pool to another's, and one pool shared behind a lock by two busy threads, which makes and frees
// records outside its lock. The tsan preset runs these under ThreadSanitizer, which fails them on
// any data race.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <optimize_demo/allocation_counter.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "locked_pool.h"
#include "person_pool.h"
#include "person_printer.h"
#include "pool_per_thread.h"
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

// Each pool of records with the routines that lend from it and give back to it.
struct PoolOfRecords {
  const char* name;
  std::unique_ptr<Person> (*create)(std::string_view, std::int64_t);
  void (*release)(std::unique_ptr<Person>);
  std::size_t (*idle)();
  std::unique_ptr<Person> (*take)();
};

class PoolOfRecordsTest : public ::testing::TestWithParam<PoolOfRecords> {};

TEST_P(PoolOfRecordsTest, AReleasedRecordIsIdleInItsOwnPool) {
  const PoolOfRecords& pool = GetParam();
  auto p = pool.create("Bob", 30);
  const Person* address = p.get();
  const std::size_t idleBefore = pool.idle();

  pool.release(std::move(p));

  EXPECT_EQ(pool.idle(), idleBefore + 1);
  const auto idle = pool.take();
  EXPECT_TRUE(idle.get() == address) << "the record went to another pool";
  EXPECT_EQ(*idle, (Person{"", 0}));
}

TEST_P(PoolOfRecordsTest, ReleasingNullIsIgnored) {
  const PoolOfRecords& pool = GetParam();
  const std::size_t idleBefore = pool.idle();
  pool.release(nullptr);
  EXPECT_EQ(pool.idle(), idleBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Pools, PoolOfRecordsTest,
    ::testing::Values(PoolOfRecords{"PersonPool", createPersonNew, releasePerson,
                                    [] { return personPool.idleCount(); },
                                    [] { return personPool.take(); }},
                      PoolOfRecords{"ThreadPersonPool", createPersonThisThread,
                                    releasePersonThisThread,
                                    [] { return threadPersonPool().idleCount(); },
                                    [] { return threadPersonPool().take(); }},
                      PoolOfRecords{"SharedPersonPool", createPersonShared, releasePersonShared,
                                    [] { return sharedPersonPool.idleCount(); },
                                    [] { return sharedPersonPool.take(); }}),
    [](const auto& info) { return std::string(info.param.name); });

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
// operator new. A shared pool that gave back without its lock would race here: ThreadSanitizer,
// in the tsan preset, fails it every time, while an ordinary build may well pass.
TEST_P(ConcurrentPoolTest, TwoBusyThreadsEachSeeOnlyTheirOwnValues) {
  // Named, not unpacked: a lambda may not capture a structured binding before clang 16.
  const PoolRoutines& pool = GetParam();
  std::array<std::int64_t, 2> made{};
  std::array<int, 2> wrongValues{};
  onTwoThreads([&](std::size_t t) {
    const std::string name = "thread " + std::to_string(t);
    const auto age = static_cast<std::int64_t>(t);
    pool.giveBack(pool.take(name, age));
    const instruments::AllocationCounter counter;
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
  // Both threads hold their pools' records until both are done, so the records live at once. (A
  // mutex and a condition, not std::latch: MinGW-w64's libstdc++ 12 can miss a latch's wake-up,
  // and the test then hangs under wine, as it did 2 times in 25.)
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  int done = 0;
  onTwoThreads([&](std::size_t t) {
    // The pool's first use in a thread can allocate; see above.
    (void)threadPersonPool().idleCount();
    const instruments::AllocationCounter counter;
    auto first = createPersonThisThread("Bob", 30);
    const Person* address = first.get();
    releasePersonThisThread(std::move(first));
    auto second = createPersonThisThread("Ann", 41);
    reused.at(t) = second.get() == address ? address : nullptr;
    made.at(t) = counter.count();
    releasePersonThisThread(std::move(second));
    std::unique_lock lock(doneMutex);
    ++done;
    doneChanged.notify_all();
    doneChanged.wait(lock, [&done] { return done == 2; });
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
  const std::size_t idleHere = threadPersonPool().idleCount();

  std::size_t idleThere = 0;
  const Person* takenThere = nullptr;
  std::int64_t madeThere = -1;
  std::thread([&] {
    releasePersonThisThread(std::move(p));
    idleThere = threadPersonPool().idleCount();
    const instruments::AllocationCounter counter;
    auto again = createPersonThisThread("Ann", 41);
    madeThere = counter.count();
    takenThere = again.get();
    releasePersonThisThread(std::move(again));
  }).join();

  EXPECT_EQ(idleThere, 1U);
  EXPECT_EQ(takenThere, address);
  EXPECT_EQ(madeThere, 0);
  EXPECT_EQ(threadPersonPool().idleCount(), idleHere)
      << "the record never came back to this thread";
}

// An object that counts how many of it were made and destroyed, in every thread.
struct Counted {
  static inline std::atomic<int> made = 0;
  static inline std::atomic<int> destroyed = 0;

  Counted() noexcept { ++made; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { ++destroyed; }

  static std::unique_ptr<Counted> make() { return std::make_unique<Counted>(); }
};

// As its thread ends, takes blocks the size of a pool from the heap and fills them with garbage,
// then frees them: if the thread's pool was kept in storage the runtime has already freed, these
// blocks are that storage, and the pool's destructor then frees garbage. (A thread_local with a
// destructor, on purpose, and with no data, so nothing of its own is read after it was freed.)
struct Scribbler {
  Scribbler() = default;
  Scribbler(const Scribbler&) = delete;
  Scribbler& operator=(const Scribbler&) = delete;
  ~Scribbler() {
    constexpr std::size_t blocks = 8;
    std::array<std::unique_ptr<unsigned char[]>, blocks> taken;
    for (std::size_t i = 0; i < blocks; ++i) {
      const std::size_t size = sizeof(ObjectPool<Counted>) + 16 * i;
      taken.at(i) = std::make_unique<unsigned char[]>(size);
      std::fill_n(taken.at(i).get(), size, 0xA5);
    }
  }
};

// Each thread's idle objects are freed when that thread ends, once each, however many threads come
// and go. Where thread-local storage is emulated (MinGW-w64, under wine here), a pool kept in a
// thread_local gets this wrong: the runtime can free the thread's copy of it before its destructor
// runs, and with the scribbler made after the pool, that destructor frees garbage.
TEST(PoolPerThreadTest, FreesEachThreadsIdleObjectsWhenTheThreadEnds) {
  constexpr int threads = 300;
  for (int t = 0; t < threads; ++t) {
    std::thread([] {
      ObjectPool<Counted>& pool = thisThreadPool<Counted, Counted::make>();
      thread_local const Scribbler scribbler;
      auto first = pool.take();
      auto second = pool.take();
      pool.giveBack(std::move(first));
      pool.giveBack(std::move(second));
    }).join();
  }
  EXPECT_EQ(Counted::made, 2 * threads);
  EXPECT_EQ(Counted::destroyed, Counted::made.load()) << "idle objects leaked or freed twice";
}

// A second type of pooled object, counted with the first: a thread that takes from both has two
// pools to free as it ends.
struct CountedToo : Counted {
  static std::unique_ptr<CountedToo> make() { return std::make_unique<CountedToo>(); }
};

// Made and destroyed since it was constructed, for a test that shares Counted's counts.
struct CountedSince {
  int made = Counted::made.load();
  int destroyed = Counted::destroyed.load();

  [[nodiscard]] int madeSince() const { return Counted::made - made; }
  [[nodiscard]] int destroyedSince() const { return Counted::destroyed - destroyed; }
};

TEST(PoolPerThreadTest, AThreadWithTwoPoolsFreesBoth) {
  const CountedSince counts;
  std::thread([] {
    ObjectPool<Counted>& first = thisThreadPool<Counted, Counted::make>();
    ObjectPool<CountedToo>& second = thisThreadPool<CountedToo, CountedToo::make>();
    first.giveBack(first.take());
    second.giveBack(second.take());
  }).join();
  EXPECT_EQ(counts.madeSince(), 2);
  EXPECT_EQ(counts.destroyedSince(), 2) << "a pool of the thread was never freed";
}

// Gives its object back to the thread's pool as the thread ends: the pool must still be there.
struct GivesBackAtThreadEnd {
  std::unique_ptr<Counted> held;

  GivesBackAtThreadEnd() = default;
  GivesBackAtThreadEnd(const GivesBackAtThreadEnd&) = delete;
  GivesBackAtThreadEnd& operator=(const GivesBackAtThreadEnd&) = delete;
  ~GivesBackAtThreadEnd() { thisThreadPool<Counted, Counted::make>().giveBack(std::move(held)); }
};

// A thread_local constructed after the pool is destroyed before it, and may give back to it from
// its destructor: the object joins the pool's idle ones and is freed with them, once.
TEST(PoolPerThreadTest, AThreadLocalMadeAfterThePoolGivesBackFromItsDestructor) {
  const CountedSince counts;
  std::thread([] {
    ObjectPool<Counted>& pool = thisThreadPool<Counted, Counted::make>();
    thread_local GivesBackAtThreadEnd holder;
    holder.held = pool.take();
  }).join();
  EXPECT_EQ(counts.madeSince(), 1) << "the pool was made again as the thread ended";
  EXPECT_EQ(counts.destroyedSince(), 1);
}

#if defined(_WIN32)
// A fiber is not a thread: deleting the fiber that first used the pool must not free it while its
// thread runs on, since the thread's next call would use the freed pool.
TEST(PoolPerThreadTest, DeletingAFiberLeavesItsThreadsPool) {
  const CountedSince counts;
  int destroyedWhileRunning = -1;
  std::thread([&destroyedWhileRunning, &counts] {
    void* const thread = ::ConvertThreadToFiber(nullptr);
    ASSERT_NE(thread, nullptr);
    void* const fiber = ::CreateFiber(
        0,
        [](void* back) {
          ObjectPool<Counted>& pool = thisThreadPool<Counted, Counted::make>();
          pool.giveBack(pool.take());
          ::SwitchToFiber(back);
        },
        thread);
    ASSERT_NE(fiber, nullptr);
    ::SwitchToFiber(fiber);
    ::DeleteFiber(fiber);
    destroyedWhileRunning = counts.destroyedSince();
    ObjectPool<Counted>& pool = thisThreadPool<Counted, Counted::make>();
    pool.giveBack(pool.take());
    ::ConvertFiberToThread();
  }).join();
  EXPECT_EQ(destroyedWhileRunning, 0) << "the pool was freed with the fiber";
  EXPECT_EQ(counts.madeSince(), 1) << "the pool was made again after the fiber was deleted";
  EXPECT_EQ(counts.destroyedSince(), 1);
}
#endif

// An object whose making and freeing look, from another thread, whether its LockedPool's lock is
// free at that moment. The look waits a second at most; it is kept, still waiting if the lock was
// held, until the pool has let go of the lock.
class LockProbe {
 public:
  static inline LockedPool<LockProbe, 1>* pool = nullptr;
  static inline int looks = 0;
  static inline int lockHeld = 0;
  static inline std::vector<std::future<std::size_t>> pending;

  static std::unique_ptr<LockProbe> make() {
    look();
    return std::make_unique<LockProbe>();
  }

  LockProbe() = default;
  LockProbe(const LockProbe&) = delete;
  LockProbe& operator=(const LockProbe&) = delete;
  ~LockProbe() { look(); }

 private:
  static void look() {
    if (pool == nullptr) {
      return;
    }
    ++looks;
    auto probe = std::async(std::launch::async, [] { return pool->idleCount(); });
    if (probe.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      ++lockHeld;
    }
    pending.push_back(std::move(probe));
  }
};

// One pool for every thread: a record given back on another thread is the next one taken here,
// with no allocation. A pool per thread would hand out one of this thread's records instead.
TEST(SharedPersonPoolTest, ARecordGivenBackOnAnotherThreadIsTakenOnThisOne) {
  auto p = createPersonShared("Bob", 30);
  const Person* const address = p.get();
  std::thread([record = std::move(p)]() mutable { releasePersonShared(std::move(record)); }).join();

  const instruments::AllocationCounter counter;
  auto again = createPersonShared("Ann", 41);
  EXPECT_EQ(counter.count(), 0);
  EXPECT_TRUE(again.get() == address) << "the record given back on the other thread was not reused";
  releasePersonShared(std::move(again));
}

TEST(LockedPoolTest, MakesAndFreesRecordsOutsideItsLock) {
  {
    LockedPool<LockProbe, 1> pool{LockProbe::make};
    LockProbe::pool = &pool;
    auto first = pool.take();
    auto second = pool.take();
    pool.giveBack(std::move(first));
    // The pool holds one idle object, so this one is the surplus, freed.
    pool.giveBack(std::move(second));
    LockProbe::pending.clear();
    LockProbe::pool = nullptr;
  }
  EXPECT_EQ(LockProbe::looks, 3) << "two objects made, one freed";
  EXPECT_EQ(LockProbe::lockHeld, 0) << "the pool held its lock while it made or freed an object";
}

}  // namespace
}  // namespace demo
