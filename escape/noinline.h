// Keeps a routine a real call of its own, so the allocations it makes are its own and can be seen
// at the call site in a disassembly, a profile or an allocation count.
#pragma once

// GCC's `noipa` is stronger than `noinline`: it also forbids cloning and any interprocedural change
// to how arguments are passed, so a by-value parameter stays by value even under link-time
// optimisation. Clang and MSVC have no such switch; `noinline` is the closest they offer.
#if defined(__clang__)
#define DEMO_NOINLINE [[gnu::noinline]]
#elif defined(__GNUC__)
#define DEMO_NOINLINE [[gnu::noipa]]
#elif defined(_MSC_VER)
#define DEMO_NOINLINE __declspec(noinline)
#else
#define DEMO_NOINLINE
#endif
