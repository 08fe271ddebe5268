// A program built without type information (-fno-rtti): no data says which classes a vtable is
// for, so a call through one reaches what the storage report cannot tell.
#include <iostream>

#include "virtual_calls.h"

namespace fixture {
namespace {

struct Decrementer : Quiet {
  int step(int value) override { return value - 1; }
};

struct Incrementer : Quiet {
  int step(int value) override { return value + 1; }
};

}  // namespace

[[gnu::noinline]] int stepUntold(Quiet& quiet, int value) {
  return quiet.step(value) + 1;  // the call through an untold vtable
}

}  // namespace fixture

int main(int argc, char** /*argv*/) {
  fixture::Decrementer decrementer;
  fixture::Incrementer incrementer;
  // Which object the call gets is the run's to say, not the compiler's.
  fixture::Quiet& quiet = argc > 5 ? static_cast<fixture::Quiet&>(incrementer) : decrementer;
  std::cout << fixture::stepUntold(quiet, argc) << '\n';
}
