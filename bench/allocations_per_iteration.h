// Reports a benchmark's heap allocations as a column beside its time, averaged per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include "allocation_counter.h"

namespace demo::bench {

inline void reportAllocations(benchmark::State& state, const testing::AllocationCounter& counter) {
  state.counters["allocs/iter"] =
      benchmark::Counter(static_cast<double>(counter.count()), benchmark::Counter::kAvgIterations);
}

}  // namespace demo::bench
