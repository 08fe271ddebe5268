// The suite's helper, in a unit of its own: inlined into gainHere beside it, called out of line
// from gainThere in another unit; and a coroutine that other units start.
#include "suite.h"

namespace peers {

float gain(float sample) { return sample < -1.0F ? -1.0F : (sample > 1.0F ? 1.0F : sample * 0.5F); }

float gainHere(float sample) { return gain(sample) * 2.0F; }

// Started from another unit, its frame is made here, where no caller can prove it short-lived.
Counter countTo(int limit) {
  for (int value = 1; value <= limit; ++value) {
    co_yield value;
  }
}

}  // namespace peers
