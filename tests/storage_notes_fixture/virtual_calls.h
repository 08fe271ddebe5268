// Two class hierarchies whose virtual functions share a slot (step, after the destructors): the
// storage report must tell their calls apart by the object's type, not by the slot alone.
#pragma once

#include <vector>

namespace fixture {

struct Quiet {
  Quiet() = default;
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
  virtual ~Quiet() = default;
  virtual int step(int value) = 0;
};

// Quiet's overriders only compute.
struct Doubler : Quiet {
  int step(int value) override;
};
struct Negator : Quiet {
  int step(int value) override;
};

struct Noisy {
  Noisy() = default;
  Noisy(const Noisy&) = delete;
  Noisy& operator=(const Noisy&) = delete;
  virtual ~Noisy() = default;
  virtual int step(int value) = 0;
};

// Noisy's overrider keeps what it is given, on the heap.
struct Recorder : Noisy {
  int step(int value) override;
  std::vector<int> seen;
};

// Final: a call through a Sealed needs no vtable, though a Noisy's may allocate.
struct Sealed final : Noisy {
  int step(int value) override;
};

int stepQuiet(Quiet& quiet, int value);
int stepNoisy(Noisy& noisy, int value);
int stepSealed(Sealed& sealed, int value);
int stepKnown(int value);

// An object the program chooses by `value`, in another unit: a call on one is known only by the
// class these are declared to return.
Quiet& chosenQuiet(int value);
Noisy& chosenNoisy(int value);

int stepChosenQuiet(int value);
int stepChosenNoisy(int value);

}  // namespace fixture
