// A function pointer called right after a load from a table of constants: the lea of the table
// and the indexed load before the jump look like a switch's, yet the jump goes through the pointer.
#include <cstdio>
#include <vector>

using Stage = void (*)(int);

namespace {
const int kWeights[8] = {3, 1, 4, 1, 5, 9, 2, 6};
}

[[gnu::noinline]] void applyWeight(Stage next, unsigned band) { next(kWeights[band & 7]); }

[[gnu::noinline]] void collect(int weight) {
  static std::vector<int> weights;
  weights.push_back(weight);
  std::printf("%zu\n", weights.size());
}

int main(int argc, char**) {
  Stage volatile next = collect;
  applyWeight(next, static_cast<unsigned>(argc));
}
