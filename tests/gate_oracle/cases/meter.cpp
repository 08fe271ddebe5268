// A call through an interface whose hidden implementation in a stripped library allocates: a
// vtable read one entry short, or passed over for holding a deleted function's handler, hides it.
#include "meter.h"

namespace {
struct CountingMeter final : Meter {
  int count = 0;
  void add(int) override { ++count; }
};
}  // namespace

[[gnu::noinline]] void measureAll(Meter& meter, int times) {
  for (int i = 0; i < times; ++i) meter.add(i);
}

int main(int argc, char**) {
  CountingMeter counting;
  measureAll(counting, 3);
  measureAll(sharedMeter(), argc + 2);
}
