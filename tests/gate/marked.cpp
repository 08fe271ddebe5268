// Routines marked for the gate in their source, with a call of each vouched for: a library
// function, whose plan is known here to run out of place, and a virtual one, by its slot.
#include <optimize_demo/no_heap.h>

#include <vector>

#include "plan.h"

namespace audio {

[[gnu::noinline]] void render(Plan& plan, float* data) {
  execute(plan, data);  // the vouched call
}

struct Voice {
  virtual int next() = 0;
  virtual ~Voice() = default;
};
struct Quiet final : Voice {
  int next() override { return 1; }
};
struct Loud final : Voice {
  std::vector<int> kept;
  int next() override {
    kept.push_back(1);
    return 2;
  }
};

struct Mixer {
  Voice* voice;
  [[gnu::noinline]] int mix() { return voice->next() * 2; }  // the virtual call
};

[[gnu::noinline]] int scale(int value) { return value * 2; }
[[gnu::noinline]] int scale(double value) { return static_cast<int>(value * 2); }

}  // namespace audio

OPTIMIZE_DEMO_NO_HEAP(audio::render);
OPTIMIZE_DEMO_NO_HEAP(audio::Mixer::mix);
OPTIMIZE_DEMO_NO_HEAP_AS(int (*)(double), audio::scale);
#ifndef UNVOUCHED
OPTIMIZE_DEMO_NO_HEAP_VOUCH(audio::render, execute);
OPTIMIZE_DEMO_NO_HEAP_VOUCH(audio::Mixer::mix, audio::Voice::next);
#endif

int main(int argc, char**) {
  float data[4] = {};
  Plan plan{false, nullptr};
  audio::render(plan, data);
  audio::Loud loud;
  audio::Quiet quiet;
  audio::Mixer mixer{argc > 3 ? static_cast<audio::Voice*>(&loud) : &quiet};
  return mixer.mix() + audio::scale(argc * 1.0) + audio::scale(argc) > 100;
}
