// The library's implementation, in an anonymous namespace: stripped, it names neither the class
// nor its type information, though its vtable is there to be read.
#include <vector>

#include "stripped_library.h"

namespace {
struct VectorSink final : Sink {
  std::vector<int> values;
  void put(int value) override { values.push_back(value); }
};
}  // namespace

Sink* makeSink() { return new VectorSink; }
