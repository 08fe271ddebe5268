// An interface whose destructor a stripped library defines, out of line: its vtable and type
// information are the library's, and the program, built without type information, has neither.
#pragma once

struct Keyed {
  virtual ~Keyed();
  virtual void put(int value) = 0;
};

Keyed* makeKeyed();
