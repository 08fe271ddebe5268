// Passing a record by value beside passing it by reference: no extra allocation while the name
// fits the string's inline buffer, one more, and a heap copy, once it does not.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "allocations_per_iteration.h"
#include "baselines.h"
#include "value_passing.h"

namespace demo::bench {
namespace {

template <auto process>
void measureProcess(benchmark::State& state, std::string name) {
  const Person p{std::move(name), 25};
  const testing::AllocationCounter counter;
  for (auto _ : state) {
    std::string text = process(p);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

void BM_processPersonNew(benchmark::State& state, std::string name) {
  measureProcess<processPersonNew>(state, std::move(name));
}

void BM_processPersonRef(benchmark::State& state, std::string name) {
  measureProcess<processPersonRef>(state, std::move(name));
}

// "Alice" fits libstdc++'s 15-byte inline buffer; 40 bytes does not.
BENCHMARK_CAPTURE(BM_processPersonNew, Alice, std::string("Alice"));
BENCHMARK_CAPTURE(BM_processPersonRef, Alice, std::string("Alice"));
BENCHMARK_CAPTURE(BM_processPersonNew, name40, std::string(40, 'x'));
BENCHMARK_CAPTURE(BM_processPersonRef, name40, std::string(40, 'x'));

}  // namespace
}  // namespace demo::bench
