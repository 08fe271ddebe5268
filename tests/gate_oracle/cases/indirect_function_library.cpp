// An indirect function whose resolver picks between a version that computes and one that keeps
// its value on the heap; the stripped library names neither.
#include <cstdlib>

namespace {
int computing(int value) { return value + 1; }

int keeping(int value) {
  static void* volatile kept;
  kept = std::malloc(16);
  return value + 15;
}
}  // namespace

extern "C" auto resolvePick() -> int (*)(int) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") ? keeping : computing;
}

int pick(int value) __attribute__((ifunc("resolvePick")));
