// Filling a vector without and with reserve, with the reserved room in a buffer on the stack, and
// a fixed array as the floor that needs no heap; then growing, reserving and reusing across sizes
// from one element to a million.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "allocations_per_iteration.h"
#include "baselines.h"
#include "sequences.h"

namespace demo::bench {
namespace {

void BM_sliceEscape(benchmark::State& state) { measureCalls(state, sliceEscape); }
void BM_sliceNoEscape(benchmark::State& state) { measureCalls(state, sliceNoEscape); }
void BM_sliceArray(benchmark::State& state) { measureCalls(state, sliceArray); }

// A fresh buffer on the stack for each sequence, as a routine with a short-lived vector has.
void BM_sliceInBuffer(benchmark::State& state) {
  const instruments::AllocationCounter counter;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts iterations.
  for (auto _ : state) {
    // Left unset: the vector writes what it uses, and zeroing the buffer first would be work the
    // technique does not need.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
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

// The process's minor page faults so far: pages the kernel mapped in when they were first touched.
// Memory that malloc takes fresh from the system costs one per 4 KiB page; memory it reuses, none.
std::int64_t pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // The C library's struct, whose counts are union members on some systems.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
  return usage.ru_minflt;
}

// Time per element, so that every size shares one axis, beside allocations and page faults per
// call.
template <typename Fill>
void measureSweep(benchmark::State& state, Fill fill) {
  const std::int64_t n = state.range(0);
  const instruments::AllocationCounter counter;
  const std::int64_t faultsBefore = pageFaults();
  for (auto _ : state) {
    fill(n);
    benchmark::ClobberMemory();
  }
  const auto faults = static_cast<double>(pageFaults() - faultsBefore);
  reportAllocations(state, counter);
  state.counters["faults/iter"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_growSequence(benchmark::State& state) {
  measureSweep(state, [](std::int64_t n) {
    auto s = growSequence(n);
    benchmark::DoNotOptimize(s);
  });
}

void BM_reserveSequence(benchmark::State& state) {
  measureSweep(state, [](std::int64_t n) {
    auto s = reserveSequence(n);
    benchmark::DoNotOptimize(s);
  });
}

// Warmed up first: the vector already has room for n, as it does after a program's first call.
void BM_reuseSequence(benchmark::State& state) {
  std::vector<std::int64_t> s;
  reuseSequence(s, state.range(0));
  measureSweep(state, [&s](std::int64_t n) {
    reuseSequence(s, n);
    benchmark::DoNotOptimize(s);
  });
}

// 1 to 2^20 elements in steps of 4, and the program's own 100. Past 2^14 elements (128 KiB) glibc's
// malloc maps fresh pages for a block, instead of taking it from its heap.
void sequenceSizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(4)->Range(1, std::int64_t{1} << 20)->Arg(sequenceLength);
}

BENCHMARK(BM_growSequence)->Apply(sequenceSizes);
BENCHMARK(BM_reserveSequence)->Apply(sequenceSizes);
BENCHMARK(BM_reuseSequence)->Apply(sequenceSizes);

}  // namespace
}  // namespace demo::bench
