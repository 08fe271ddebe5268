// Built by g++: a shape that keeps each area it gives on the heap.
#include <vector>

#include "mixed_dwarf.h"

namespace {
struct Keeping final : Shape {
  std::vector<int> given;
  int area() override {
    given.push_back(static_cast<int>(given.size()) + 1);
    return given.back();
  }
};
}  // namespace

Shape* makeShape() { return new Keeping; }

[[gnu::noinline]] int total(Shape& shape, int times) {
  int sum = 0;
  for (int i = 0; i < times; ++i) sum += shape.area() * i;
  return sum;
}
