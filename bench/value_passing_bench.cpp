// Passing a record by value beside passing it by reference: no extra allocation while the name
// fits the string's inline buffer, one more, and a heap copy, once it does not. And a sink, where
// by value is the one that saves.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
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
  const instruments::AllocationCounter counter;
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

// A caller builds a name and hands it to a sink that keeps it; both sides pay for building it.
template <typename Handoff>
void measureSink(benchmark::State& state, const std::string& name, Handoff handOff) {
  const instruments::AllocationCounter counter;
  for (auto _ : state) {
    // The caller's own string, built on both sides; the by-reference side only reads it.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    std::string callersName = name;
    Person p = handOff(callersName);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, counter);
}

void BM_makePerson(benchmark::State& state, const std::string& name) {
  measureSink(state, name,
              [](std::string& callersName) { return makePerson(std::move(callersName), 30); });
}

void BM_makePersonFromReference(benchmark::State& state, const std::string& name) {
  measureSink(state, name, [](const std::string& callersName) {
    return makePersonFromReference(callersName, 30);
  });
}

// The same pair for a name of state.range(0) bytes.
void BM_byValue(benchmark::State& state) {
  measureProcess<processPersonNew>(state,
                                   std::string(static_cast<std::size_t>(state.range(0)), 'x'));
}

void BM_byReference(benchmark::State& state) {
  measureProcess<processPersonRef>(state,
                                   std::string(static_cast<std::size_t>(state.range(0)), 'x'));
}

// Either side of each standard library's inline buffer: 15 bytes with libstdc++, 22 with libc++.
void nameLengths(benchmark::internal::Benchmark* b) {
  for (const std::int64_t length : {0, 8, 15, 16, 22, 23, 32, 64}) {
    b->Arg(length);
  }
}

BENCHMARK(BM_byValue)->Apply(nameLengths);
BENCHMARK(BM_byReference)->Apply(nameLengths);

// "Alice" fits libstdc++'s 15-byte inline buffer; 40 bytes does not.
BENCHMARK_CAPTURE(BM_processPersonNew, Alice, std::string("Alice"));
BENCHMARK_CAPTURE(BM_processPersonRef, Alice, std::string("Alice"));
BENCHMARK_CAPTURE(BM_processPersonNew, name40, std::string(40, 'x'));
BENCHMARK_CAPTURE(BM_processPersonRef, name40, std::string(40, 'x'));
BENCHMARK_CAPTURE(BM_makePerson, name40, std::string(40, 'x'));
BENCHMARK_CAPTURE(BM_makePersonFromReference, name40, std::string(40, 'x'));

}  // namespace
}  // namespace demo::bench
