// Everyday forms beside the forms that avoid their allocations: text built with + beside
// describePerson, a callback in std::function beside a template parameter, a shared_ptr made from
// a unique_ptr beside make_shared, a hash map filled from empty beside one reserved first, and a
// `const std::string&` parameter beside a std::string_view, each called with a `const char*`.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "allocations_per_iteration.h"
#include "everyday.h"
#include "value_passing.h"

namespace demo::bench {
namespace {

// A record whose name is state.range(0) bytes long, formatted each way.
template <auto format>
void measureText(benchmark::State& state) {
  const Person p{std::string(static_cast<std::size_t>(state.range(0)), 'x'), 25};
  measureCalls(state, [&] { return format(p); });
}

void BM_joinWithPlus(benchmark::State& state) { measureText<joinWithPlus>(state); }
void BM_describePerson(benchmark::State& state) { measureText<describePerson>(state); }

// "Alice", and a name past every library's inline buffer.
BENCHMARK(BM_joinWithPlus)->Arg(5)->Arg(40);
BENCHMARK(BM_describePerson)->Arg(5)->Arg(40);

template <auto count>
void measureCallback(benchmark::State& state) {
  const std::vector<Person> people{{"Bob", 30}, {"Bea", 12}, {"Ann", 41}, {"Ben", 18}};
  const auto prefix = opaque(std::string_view("B"));
  const auto minimumAge = opaque(std::int64_t{18});
  measureCalls(state, [&] { return count(people, prefix, minimumAge); });
}

void BM_callbackInFunction(benchmark::State& state) { measureCallback<callbackInFunction>(state); }
void BM_callbackAsTemplate(benchmark::State& state) { measureCallback<callbackAsTemplate>(state); }

BENCHMARK(BM_callbackInFunction);
BENCHMARK(BM_callbackAsTemplate);

template <auto share>
void measureSharing(benchmark::State& state) {
  const auto name = opaque(std::string_view("Bob"));
  const auto age = opaque(std::int64_t{30});
  measureCalls(state, [&] { return share(name, age); });
}

void BM_shareFromUnique(benchmark::State& state) { measureSharing<shareFromUnique>(state); }
void BM_shareWithMakeShared(benchmark::State& state) { measureSharing<shareWithMakeShared>(state); }

BENCHMARK(BM_shareFromUnique);
BENCHMARK(BM_shareWithMakeShared);

template <auto fill>
void measureMap(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  measureCalls(state, [&] { return fill(n); });
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_fillMapFromEmpty(benchmark::State& state) { measureMap<fillMapFromEmpty>(state); }
void BM_fillMapReserved(benchmark::State& state) { measureMap<fillMapReserved>(state); }

BENCHMARK(BM_fillMapFromEmpty)->Arg(100);
BENCHMARK(BM_fillMapReserved)->Arg(100);

// The text as a `const char*`, as a string literal is at a call.
template <auto count>
void measureTextParameter(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), ' ');
  const char* characters = text.c_str();
  measureCalls(state, [&] { return count(characters); });
}

void BM_countSpacesInString(benchmark::State& state) {
  measureTextParameter<countSpacesInString>(state);
}
void BM_countSpacesInView(benchmark::State& state) {
  measureTextParameter<countSpacesInView>(state);
}

BENCHMARK(BM_countSpacesInString)->Arg(5)->Arg(40);
BENCHMARK(BM_countSpacesInView)->Arg(5)->Arg(40);

}  // namespace
}  // namespace demo::bench
