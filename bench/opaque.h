// Inputs the optimiser cannot see, and results it must keep, for code that is measured: a constant
// argument could otherwise be carried into the routine by link-time optimisation, and the call
// folded into its result; a result nobody reads, left out with the work that made it.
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

// Makes `value` count as read, through memory, so that the work that made it cannot be left out.
// Used in place of benchmark::DoNotOptimize on results for the reason given above: a result of a
// register's size (an int64_t, a pointer) would be offered the same "+m,r" choice.
template <typename T>
void keep(const T& value) {
#if defined(__GNUC__)
  asm volatile("" : : "m"(value) : "memory");
#else
  benchmark::DoNotOptimize(value);
#endif
}

}  // namespace demo::bench
