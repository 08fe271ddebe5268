// An interface with an implementation in the program and a hidden one in a stripped library.
#pragma once

struct Sink {
  virtual ~Sink() = default;
  virtual void put(int value) = 0;
};

Sink* makeSink();

// What the library's unit with type information implements.
struct Shape {
  virtual ~Shape() = default;
  virtual int area() const = 0;
};

Shape* makeShape();
