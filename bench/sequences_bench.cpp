// Filling a vector without and with reserve, with the reserved room in a buffer on the stack, and
// a fixed array as the floor that needs no heap.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>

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

// A fresh buffer on the stack for each sequence, as a routine with a short-lived vector has.
void BM_sliceInBuffer(benchmark::State& state) {
  const testing::AllocationCounter counter;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts iterations.
  for (auto _ : state) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): the vector writes what it uses, and
    // zeroing the buffer first would be work the technique does not need.
    alignas(std::int64_t) std::array<std::byte, sequenceBytes> buffer;
    std::pmr::monotonic_buffer_resource room(buffer.data(), buffer.size(),
                                             std::pmr::null_memory_resource());
    auto s = sliceInBuffer(room);
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

BENCHMARK(BM_sliceEscape);
BENCHMARK(BM_sliceNoEscape);
BENCHMARK(BM_sliceInBuffer);
BENCHMARK(BM_sliceArray);

}  // namespace
}  // namespace demo::bench
