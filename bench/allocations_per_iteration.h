// Reports a benchmark's heap allocations and the bytes they asked for as columns beside its time,
// averaged per iteration; and the loop of a benchmark that times one call and nothing else.
#pragma once

#include <benchmark/benchmark.h>

#include <optimize_demo/allocation_counter.h>
#include "opaque.h"

namespace demo::bench {

// Call it as soon as the timed loop ends: whatever allocates before it, counts.
inline void reportAllocations(benchmark::State& state,
                              const instruments::AllocationCounter& counter) {
  // Both read before either is stored: adding a counter to the map allocates a node.
  const auto allocations = static_cast<double>(counter.count());
  const auto bytes = static_cast<double>(counter.bytes());
  state.counters["allocs/iter"] =
      benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
  state.counters["bytes/iter"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}

// Times `call()` and counts what it allocates; its result is kept, so the call cannot be dropped.
template <typename Call>
void measureCalls(benchmark::State& state, Call call) {
  const instruments::AllocationCounter counter;
  for (auto _ : state) {
    auto result = call();
    keep(result);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

}  // namespace demo::bench
