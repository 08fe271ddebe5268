// An implementation that allocates, in a unit of the program built without type information.
#include <vector>

#include "keyed.h"

namespace {
struct VectorKeyed final : Keyed {
  std::vector<int> values;
  void put(int value) override { values.push_back(value); }
};
}  // namespace

Keyed* makeKeyed() { return new VectorKeyed; }
