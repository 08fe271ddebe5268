// Two callers of one library function, an overloaded routine, a lambda and placement new: what a
// gate is asked to check by name, and to vouch for by caller and callee.
#include <new>

#include "plan.h"

// Made out of place by its only caller: its runs never allocate.
[[gnu::noinline]] void runOutOfPlace(Plan& plan, float* data) {
  execute(plan, data);  // the vouched call
}

// Made in place: every run allocates.
[[gnu::noinline]] void runInPlace(Plan& plan, float* data) { execute(plan, data); }

int* kept = nullptr;

[[gnu::noinline]] int scale(int value) { return value * 3; }
// Keeps what it allocates, so that no compiler may leave the allocation out.
[[gnu::noinline]] int scale(double value) {
  kept = new int(static_cast<int>(value * 3));
  return *kept;
}

struct Slot {
  alignas(int) unsigned char bytes[sizeof(int)];
};

// Builds an int in storage it is given: placement new, which reaches no heap.
[[gnu::noinline]] int* place(Slot& slot, int value) { return new (slot.bytes) int(value); }

int main(int argc, char**) {
  float data[64] = {1};
  Plan outOfPlace{false, nullptr};
  Plan inPlace{true, nullptr};
  runOutOfPlace(outOfPlace, data);
  runInPlace(inPlace, data);
  auto twice = [](int value) { return scale(value) * 2; };
  // Kept through a pointer the compiler cannot see through, so the lambda keeps code of its own.
  int (*volatile callback)(int) = twice;
  Slot slot;
  return callback(argc) + scale(argc * 1.5) + *place(slot, argc) > 0 ? 0 : 1;
}
