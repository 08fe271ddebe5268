// The same interface, with an implementation that allocates: the gate must fail the call.
#include <vector>

#include "devirtualised.h"

namespace {
struct Keep final : Filter {
  std::vector<float> kept;
  float apply(float sample) override {
    kept.push_back(sample);
    return sample;
  }
};
}  // namespace

int main(int argc, char**) {
  Keep keep;
  return filterOnce(keep, static_cast<float>(argc)) > 0.0F ? 0 : 1;
}
