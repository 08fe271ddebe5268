// Two overriders of Shape::area, each reached only through the interface.
#include "shapes.h"

namespace {
struct Square final : Shape {
  int area(int side) const override { return side * side; }
};
struct Segment final : Shape {
  int area(int side) const override { return side; }
};
}  // namespace

const Shape& square() {
  static const Square shape;
  return shape;
}

const Shape& segment() {
  static const Segment shape;
  return shape;
}
