// A call through an interface that a stripped library's hidden class implements, by allocating.
#include "stripped_library.h"

namespace {
struct CountingSink final : Sink {
  int count = 0;
  void put(int) override { ++count; }
};
}  // namespace

[[gnu::noinline]] void feed(Sink& sink, int times) {
  for (int i = 0; i < times; ++i) sink.put(i);
}

int main(int argc, char**) {
  CountingSink counting;
  feed(counting, 3);
  Sink* sink = makeSink();
  feed(*sink, argc + 2);
  delete sink;
}
