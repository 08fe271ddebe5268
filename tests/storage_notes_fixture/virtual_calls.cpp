// Calls through vtables for the storage report to resolve: by the object's static type, a
// parameter's or a returned reference's, through a final class, and one the compiler resolves
// itself, since it sees the object made.
#include "virtual_calls.h"

namespace fixture {

int Doubler::step(int value) { return value * 2; }

int Negator::step(int value) { return -value; }

int Recorder::step(int value) {
  seen.push_back(value);  // the overrider's allocation
  return value;
}

int Sealed::step(int value) { return value + 1; }

[[gnu::noinline]] int stepQuiet(Quiet& quiet, int value) { return quiet.step(value) + 1; }

[[gnu::noinline]] int stepNoisy(Noisy& noisy, int value) { return noisy.step(value) + 1; }

[[gnu::noinline]] int stepSealed(Sealed& sealed, int value) { return sealed.step(value) + 1; }

[[gnu::noinline]] int stepChosenQuiet(int value) { return chosenQuiet(value).step(value) + 1; }

[[gnu::noinline]] int stepChosenNoisy(int value) { return chosenNoisy(value).step(value) + 1; }

[[gnu::noinline]] int stepKnown(int value) {
  Doubler doubler;
  Quiet& quiet = doubler;
  return quiet.step(value) + 1;
}

}  // namespace fixture
