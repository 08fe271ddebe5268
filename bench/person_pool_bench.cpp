// One record taken, set to {"Bob", 30} and given back, three ways: from personPool, with new and
// delete, and from a std::pmr pool resource; then bursts of many records taken before any is given
// back, which is where a pool's bound shows. Each is measured warm, as a long-running program
// sees it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "allocations_per_iteration.h"
#include "baselines.h"
#include "person_pool.h"
#include "thread_pools.h"

namespace demo::bench {
namespace {

// Warmed up first, so the figures are the steady state: the pool holds an idle record, and
// malloc has a free block of the right size at hand.
template <auto take, auto giveBack>
void measureRoundTrip(benchmark::State& state) {
  const auto name = opaque(std::string_view("Bob"));
  const auto age = opaque(std::int64_t{30});
  giveBack(take(name, age));
  const instruments::AllocationCounter counter;
  for (auto _ : state) {
    auto p = take(name, age);
    // The record as if read, so that setting it to {"Bob", 30} is work that cannot be left out.
    keep(*p);
    giveBack(std::move(p));
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

void BM_createPersonNew_releasePerson(benchmark::State& state) {
  measureRoundTrip<createPersonNew, releasePerson>(state);
}

void BM_NewDeletePerson(benchmark::State& state) {
  measureRoundTrip<newPerson, deletePerson>(state);
}

void BM_PmrPoolPerson(benchmark::State& state) {
  measureRoundTrip<newPmrPerson, deletePmrPerson>(state);
}

// The floor: the same setting and clearing of a record, with no pool and no heap.
void BM_setAndClearPerson(benchmark::State& state) {
  const auto name = opaque(std::string_view("Bob"));
  const auto age = opaque(std::int64_t{30});
  Person p;
  const instruments::AllocationCounter counter;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts iterations.
  for (auto _ : state) {
    setAndClearPerson(p, name, age);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

BENCHMARK(BM_createPersonNew_releasePerson);
BENCHMARK(BM_NewDeletePerson);
BENCHMARK(BM_PmrPoolPerson);
BENCHMARK(BM_setAndClearPerson);

// The same round trip on one thread and on two at once: through a pool per thread, one pool shared
// behind a mutex, and new and delete, whose malloc keeps a cache per thread. Each thread warms its
// own pool (or the shared one) first. Wall-clock time, so two threads working in parallel show.
void BM_threadLocalPool(benchmark::State& state) {
  measureRoundTrip<createPersonThisThread, releasePersonThisThread>(state);
}

void BM_lockedSharedPool(benchmark::State& state) {
  measureRoundTrip<createPersonShared, releasePersonShared>(state);
}

void BM_threadsNewDelete(benchmark::State& state) {
  measureRoundTrip<newPerson, deletePerson>(state);
}

BENCHMARK(BM_threadLocalPool)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_lockedSharedPool)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_threadsNewDelete)->Threads(1)->Threads(2)->UseRealTime();

// A round: state.range(0) records taken and set to {"Bob", 30}, then all given back. A pool keeps
// only as many as its bound, so past the bound the surplus is made and freed on every round.
template <auto take, auto giveBack>
void measureBurst(benchmark::State& state) {
  const auto burst = static_cast<std::size_t>(state.range(0));
  const auto name = opaque(std::string_view("Bob"));
  const auto age = opaque(std::int64_t{30});
  std::vector<decltype(take(name, age))> records;
  records.reserve(burst);
  const auto round = [&] {
    while (records.size() < burst) {
      records.push_back(take(name, age));
    }
    keep(records);
    for (auto& p : records) {
      giveBack(std::move(p));
    }
    records.clear();
  };
  round();
  const instruments::AllocationCounter counter;
  for (auto _ : state) {
    round();
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_poolBurst(benchmark::State& state) { measureBurst<createPersonNew, releasePerson>(state); }

void BM_poolSizedBurst(benchmark::State& state) {
  measureBurst<createPersonLargePool, releasePersonLargePool>(state);
}

void BM_newDeleteBurst(benchmark::State& state) { measureBurst<newPerson, deletePerson>(state); }

void BM_pmrBurst(benchmark::State& state) { measureBurst<newPmrPerson, deletePmrPerson>(state); }

// Below, at and past personPool's bound of 8, up to the larger pool's 256.
void burstSizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t burst : {1, 4, 8, 16, 64, 256}) {
    b->Arg(burst);
  }
}

BENCHMARK(BM_poolBurst)->Apply(burstSizes);
BENCHMARK(BM_poolSizedBurst)->Apply(burstSizes);
BENCHMARK(BM_newDeleteBurst)->Apply(burstSizes);
BENCHMARK(BM_pmrBurst)->Apply(burstSizes);

}  // namespace
}  // namespace demo::bench
