// Inputs the optimiser cannot see, for code that is measured: a constant argument could otherwise
// be carried into the routine by link-time optimisation, and the call folded into its result.
#pragma once

#include <benchmark/benchmark.h>

namespace demo::bench {

// `value`, hidden from the optimiser. Not benchmark::DoNotOptimize: for a small value it offers
// GCC a choice of memory or register ("+m,r"), which GCC 12 can get wrong (under AddressSanitizer
// it read a pointer back from a stack slot it had never written). A memory operand alone leaves no
// choice.
template <typename T>
[[nodiscard]] T opaque(T value) {
#if defined(__GNUC__)
  asm volatile("" : "+m"(value) : : "memory");
#else
  benchmark::DoNotOptimize(value);
#endif
  return value;
}

}  // namespace demo::bench
