// The suite's shared library: a voice the program makes through it, and functions that only
// compute; none allocates.
#include "suite.h"

namespace {
struct Drone final : peers::Voice {
  float level = 0.25F;
  float next() override { return level; }
};
Drone drone;
}  // namespace

extern "C" peers::Voice* peersLibraryVoice() { return &drone; }
extern "C" float peersLibraryScale(float sample) { return sample * 0.75F; }
extern "C" int peersLibraryRead(const int* value) { return *value; }
