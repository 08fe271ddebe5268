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

void BM_localBox(benchmark::State& state) {
  measureCalls(state, [] { return localBox(opaque(std::int64_t{7})); });
}

void BM_escapingBox(benchmark::State& state) {
  measureCalls(state, [] { return *escapingBox(opaque(std::int64_t{7})); });
}

void BM_localText(benchmark::State& state) {
  measureCalls(state, [] { return localText(opaque('x')); });
}

void BM_escapingText(benchmark::State& state) {
  measureCalls(state, [] { return escapingText(opaque('x')).size(); });
}

void BM_localSequence(benchmark::State& state) {
  measureCalls(state, [] { return localSequence(); });
}

void BM_escapingSequence(benchmark::State& state) {
  measureCalls(state, [] {
    const auto s = reserveSequence(opaque(sequenceLength));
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
