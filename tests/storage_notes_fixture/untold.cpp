// A program built without type information (-fno-rtti): no data says which classes a vtable is
// for, so the storage report tells each by its vtable's symbol and its bases by the debug
// information, and Quiet's calls stay apart from Noisy's, whose slot they share.
#include <iostream>
#include <vector>

#include "virtual_calls.h"

namespace fixture {
namespace {

struct Decrementer : Quiet {
  int step(int value) override { return value - 1; }
};

struct Incrementer : Quiet {
  int step(int value) override { return value + 1; }
};

// Noisy's overriders: one keeps what it is given, on the heap.
struct Ignorer : Noisy {
  int step(int value) override { return value; }
};

struct Keeper : Noisy {
  int step(int value) override {
    kept.push_back(value);  // the untold overrider's allocation
    return value;
  }
  std::vector<int> kept;
};

}  // namespace

[[gnu::noinline]] int stepUntold(Quiet& quiet, int value) {
  return quiet.step(value) + 1;  // the call through an untold vtable
}

[[gnu::noinline]] int stepUntoldNoisy(Noisy& noisy, int value) { return noisy.step(value) + 1; }

}  // namespace fixture

int main(int argc, char** /*argv*/) {
  fixture::Decrementer decrementer;
  fixture::Incrementer incrementer;
  fixture::Ignorer ignorer;
  fixture::Keeper keeper;
  // Which object each call gets is the run's to say, not the compiler's.
  fixture::Quiet& quiet = argc > 5 ? static_cast<fixture::Quiet&>(incrementer) : decrementer;
  fixture::Noisy& noisy = argc > 5 ? static_cast<fixture::Noisy&>(ignorer) : keeper;
  std::cout << fixture::stepUntold(quiet, argc) + fixture::stepUntoldNoisy(noisy, argc) << '\n';
}
