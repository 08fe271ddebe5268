// A unit of the stripped library built with type information, beside one built without it: the
// library's other vtables then point at type information, and the hidden one still does not.
#include "stripped_library.h"

namespace {
struct Square final : Shape {
  int side = 2;
  int area() const override { return side * side; }
};
}  // namespace

Shape* makeShape() { return new Square; }
