// One record taken, set to {"Bob", 30} and given back, three ways: from personPool, with new and
// delete, and from a std::pmr pool resource. Each is measured warm, as a long-running program
// sees it.
#include <benchmark/benchmark.h>

#include <memory_resource>

#include "allocations_per_iteration.h"
#include "baselines.h"
#include "person_pool.h"

namespace demo::bench {
namespace {

void BM_createPersonNew_releasePerson(benchmark::State& state) {
  releasePerson(createPersonNew("Bob", 30));
  const testing::AllocationCounter counter;
  for (auto _ : state) {
    auto p = createPersonNew("Bob", 30);
    benchmark::DoNotOptimize(p);
    releasePerson(std::move(p));
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

void BM_NewDeletePerson(benchmark::State& state) {
  const testing::AllocationCounter counter;
  for (auto _ : state) {
    auto p = newPerson("Bob", 30);
    benchmark::DoNotOptimize(p);
    deletePerson(std::move(p));
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

void BM_PmrPoolPerson(benchmark::State& state) {
  std::pmr::unsynchronized_pool_resource resource;
  deletePmrPerson(resource, newPmrPerson(resource, "Bob", 30));
  const testing::AllocationCounter counter;
  for (auto _ : state) {
    Person* p = newPmrPerson(resource, "Bob", 30);
    benchmark::DoNotOptimize(p);
    deletePmrPerson(resource, p);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

BENCHMARK(BM_createPersonNew_releasePerson);
BENCHMARK(BM_NewDeletePerson);
BENCHMARK(BM_PmrPoolPerson);

}  // namespace
}  // namespace demo::bench
