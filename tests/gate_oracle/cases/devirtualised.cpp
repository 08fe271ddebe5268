// An interface every object of which is made where the compiler sees its class: the program
// holds no vtable of the interface's own, and its debug information describes it nowhere, yet the
// call through it reaches only the implementations. They never allocate: the gate must pass it.
#include "devirtualised.h"

namespace {
struct Halve final : Filter {
  float apply(float sample) override { return sample / 2.0F; }
};
struct Negate final : Filter {
  float apply(float sample) override { return -sample; }
};
}  // namespace

int main(int argc, char**) {
  Halve halve;
  Negate negate;
  Filter& filter = argc > 1 ? static_cast<Filter&>(negate) : halve;
  return filterOnce(filter, static_cast<float>(argc)) > 0.0F ? 0 : 1;
}
