// Reports a benchmark's heap allocations and the bytes they asked for as columns beside its time,
// averaged per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include "allocation_counter.h"

namespace demo::bench {

// Call it as soon as the timed loop ends: whatever allocates before it, counts.
inline void reportAllocations(benchmark::State& state, const testing::AllocationCounter& counter) {
  // Both read before either is stored: adding a counter to the map allocates a node.
  const auto allocations = static_cast<double>(counter.count());
  const auto bytes = static_cast<double>(counter.bytes());
  state.counters["allocs/iter"] =
      benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
  state.counters["bytes/iter"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}

}  // namespace demo::bench
