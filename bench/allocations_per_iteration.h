// Reports a benchmark's heap allocations and the bytes they asked for as columns beside its time,
// averaged per iteration; the loop of a benchmark that times one call and nothing else; and inputs
// the optimiser cannot see.
#pragma once

#include <benchmark/benchmark.h>

#include "allocation_counter.h"

namespace demo::bench {

// `value`, hidden from the optimiser: a constant argument could otherwise be carried into the
// routine by link-time optimisation, and the call folded into its result. Not DoNotOptimize: for
// a small value it offers GCC a choice of memory or register ("+m,r"), which GCC 12 can get wrong
// (under AddressSanitizer it read a pointer back from a stack slot it had never written). A
// memory operand alone leaves no choice.
template <typename T>
[[nodiscard]] T opaque(T value) {
#if defined(__GNUC__)
  asm volatile("" : "+m"(value) : : "memory");
#else
  benchmark::DoNotOptimize(value);
#endif
  return value;
}

// Call it as soon as the timed loop ends: whatever allocates before it, counts.
inline void reportAllocations(benchmark::State& state, const testing::AllocationCounter& counter) {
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
  const testing::AllocationCounter counter;
  for (auto _ : state) {
    auto result = call();
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

}  // namespace demo::bench
