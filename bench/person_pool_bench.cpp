// One record taken, set to {"Bob", 30} and given back, three ways: from personPool, with new and
// delete, and from a std::pmr pool resource. Each is measured warm, as a long-running program
// sees it.
#include <benchmark/benchmark.h>

#include <utility>

#include "allocations_per_iteration.h"
#include "baselines.h"
#include "person_pool.h"

namespace demo::bench {
namespace {

// Warmed up first, so the figures are the steady state: the pool holds an idle record, and
// malloc has a free block of the right size at hand.
template <auto take, auto giveBack>
void measureRoundTrip(benchmark::State& state) {
  giveBack(take("Bob", 30));
  const testing::AllocationCounter counter;
  for (auto _ : state) {
    auto p = take("Bob", 30);
    benchmark::DoNotOptimize(p);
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

BENCHMARK(BM_createPersonNew_releasePerson);
BENCHMARK(BM_NewDeletePerson);
BENCHMARK(BM_PmrPoolPerson);

}  // namespace
}  // namespace demo::bench
