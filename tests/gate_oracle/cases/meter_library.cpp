// The stripped library's hidden meter, in a unit built without type information: its vtable is
// found only by its shape, and its one function, the last entry, allocates.
#include <vector>

#include "meter.h"

namespace {
struct VectorMeter final : Meter {
  std::vector<int> values;
  void add(int value) override { values.push_back(value); }
};
}  // namespace

Meter& sharedMeter() {
  static VectorMeter meter;
  return meter;
}
