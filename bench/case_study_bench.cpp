// The case study's steps side by side, each a whole run over the text: read, count, rank. The
// first version is the baseline every later step is set beside.
#include <benchmark/benchmark.h>

#include <string>

#include "allocations_per_iteration.h"
#include "word_count.h"

namespace demo::bench {
namespace {

template <words::TopWords (*run)(const std::string& path)>
void measureStep(benchmark::State& state) {
  const std::string path = OPTIMIZE_DEMO_CASE_TEXT;
  measureCalls(state, [&] { return run(path); });
}

BENCHMARK(measureStep<words::topWordsFirst>)->Name("BM_topWords/first");
BENCHMARK(measureStep<words::topWordsInOneBuffer>)->Name("BM_topWords/one_buffer");
BENCHMARK(measureStep<words::topWordsHashed>)->Name("BM_topWords/hashed");
BENCHMARK(measureStep<words::topWordsLookedUpByView>)->Name("BM_topWords/looked_up_by_view");
BENCHMARK(measureStep<words::topWordsPartiallySorted>)->Name("BM_topWords/partially_sorted");
#ifdef __cpp_lib_memory_resource
BENCHMARK(measureStep<words::topWordsInArena>)->Name("BM_topWords/in_an_arena");
#endif

}  // namespace
}  // namespace demo::bench
