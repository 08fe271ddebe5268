// A program built without type information (-fno-rtti): no data says which classes a vtable is
// for, so a call through one reaches what the storage report cannot tell.
#include <iostream>

namespace fixture {

struct Untold {
  Untold() = default;
  Untold(const Untold&) = delete;
  Untold& operator=(const Untold&) = delete;
  virtual ~Untold() = default;
  virtual int step(int value) = 0;
};

struct Decrementer : Untold {
  int step(int value) override { return value - 1; }
};

struct Incrementer : Untold {
  int step(int value) override { return value + 1; }
};

[[gnu::noinline]] int stepUntold(Untold& untold, int value) {
  return untold.step(value) + 1;  // the call through an untold vtable
}

}  // namespace fixture

int main(int argc, char** /*argv*/) {
  fixture::Decrementer decrementer;
  fixture::Incrementer incrementer;
  // Which object the call gets is the run's to say, not the compiler's.
  fixture::Untold& untold = argc > 5 ? static_cast<fixture::Untold&>(incrementer) : decrementer;
  std::cout << fixture::stepUntold(untold, argc) << '\n';
}
