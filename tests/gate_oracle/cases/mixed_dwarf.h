// The interface of the mixed-compiler case, and the library's routine.
#pragma once

struct Shape {
  virtual ~Shape() = default;
  virtual int area() = 0;
};
Shape* makeShape();
int total(Shape& shape, int times);
