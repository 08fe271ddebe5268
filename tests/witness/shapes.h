// The interface whose two overriders a run of the witness's fixture takes, defined in a unit of
// their own so that the compiler can guess neither at the call.
#pragma once

struct Shape {
  virtual ~Shape() = default;
  virtual int area(int side) const = 0;
};

const Shape& square();
const Shape& segment();
