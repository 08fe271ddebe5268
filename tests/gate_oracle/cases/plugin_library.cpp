// The plugin: an implementation that keeps each value on the heap.
#include <vector>

#include "plugin.h"

namespace {
struct Keeper final : Plugin {
  std::vector<int> kept;
  int run(int value) override {
    kept.push_back(value);
    return static_cast<int>(kept.size());
  }
};
}  // namespace

extern "C" Plugin* createPlugin() { return new Keeper; }
