// Allocations the compiler removes by itself: each routine that keeps its memory local, beside a
// counterpart that does the same work with the memory handed to the caller.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>

#include "allocations_per_iteration.h"
#include "heap_elision.h"
#include "sequences.h"

namespace demo::bench {
namespace {

template <typename Work>
void measure(benchmark::State& state, Work work) {
  const testing::AllocationCounter counter;
  for (auto _ : state) {
    auto result = work();
    benchmark::DoNotOptimize(result);
  }
  reportAllocations(state, counter);
}

void BM_localBox(benchmark::State& state) {
  measure(state, [] { return localBox(7); });
}

void BM_escapingBox(benchmark::State& state) {
  measure(state, [] { return *escapingBox(7); });
}

void BM_localText(benchmark::State& state) {
  measure(state, [] { return localText('x'); });
}

void BM_escapingText(benchmark::State& state) {
  measure(state, [] { return escapingText('x').size(); });
}

void BM_localSequence(benchmark::State& state) {
  measure(state, [] { return localSequence(); });
}

void BM_escapingSequence(benchmark::State& state) {
  measure(state, [] {
    const auto s = reserveSequence(sequenceLength);
    return std::accumulate(s.begin(), s.end(), std::int64_t{0});
  });
}

BENCHMARK(BM_localBox);
BENCHMARK(BM_escapingBox);
BENCHMARK(BM_localText);
BENCHMARK(BM_escapingText);
BENCHMARK(BM_localSequence);
BENCHMARK(BM_escapingSequence);

}  // namespace
}  // namespace demo::bench
