// Filling a vector without and with reserve, and a fixed array as the floor that needs no heap.
#include <benchmark/benchmark.h>

#include "allocations_per_iteration.h"
#include "baselines.h"
#include "sequences.h"

namespace demo::bench {
namespace {

template <auto fill>
void measureFill(benchmark::State& state) {
  const testing::AllocationCounter counter;
  for (auto _ : state) {
    auto s = fill();
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

void BM_sliceEscape(benchmark::State& state) { measureFill<sliceEscape>(state); }
void BM_sliceNoEscape(benchmark::State& state) { measureFill<sliceNoEscape>(state); }
void BM_sliceArray(benchmark::State& state) { measureFill<sliceArray>(state); }

BENCHMARK(BM_sliceEscape);
BENCHMARK(BM_sliceNoEscape);
BENCHMARK(BM_sliceArray);

}  // namespace
}  // namespace demo::bench
