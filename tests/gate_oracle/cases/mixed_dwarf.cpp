// Built by the compiler under test, linked with a library built by g++ (DWARF 5): the report reads
// both units' location lists, whatever their versions.
#include "mixed_dwarf.h"

[[gnu::noinline]] int measure(Shape& shape, int times) {
  int sum = 0;
  for (int i = 0; i < times; ++i) sum += shape.area() + i;
  return sum;
}

int main(int argc, char**) {
  Shape* shape = makeShape();
  int result = measure(*shape, argc) + total(*shape, argc);
  delete shape;
  return result > 0 ? 0 : 1;
}
