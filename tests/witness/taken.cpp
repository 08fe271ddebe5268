// A run that takes every case of a switch's jump table and both overriders of a virtual call:
// what the witness holds to the gate's reading, and what a resolver that drops one misses.
#include <cstdio>

#include "shapes.h"

[[gnu::noinline]] int step(int which, int value) {
  switch (which) {
    case 0:
      return value * 3;
    case 1:
      return value + 7;
    case 2:
      return value ^ 5;
    case 3:
      return value - 9;
    case 4:
      return value * value;
    case 5:
      return value << 2;
    case 6:
      return value / 3;
    default:
      return 0;
  }
}

[[gnu::noinline]] int measure(const Shape& shape, int side) { return shape.area(side); }

int main(int argc, char**) {
  int total = 0;
  for (int which = 0; which < 8; ++which) total += step(which, argc + which);
  total += measure(square(), argc + 2) + measure(segment(), argc + 3);
  std::printf("%d\n", total);
}
