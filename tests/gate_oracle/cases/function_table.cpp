// A table of function pointers whose first entry is the function that jumps through it, indexed
// under a mask: a tail call to each entry, the allocating one included.
#include <cstdio>
#include <vector>

using Step = int (*)(int);
extern const Step kSteps[2];

[[gnu::noinline]] int run(int step) { return kSteps[step & 1](step - 1); }

std::vector<int>* kept = nullptr;

// Keeps what it allocates, so that no compiler may leave the allocation out.
[[gnu::noinline]] int grow(int size) {
  kept = new std::vector<int>(static_cast<std::size_t>(size + 8));
  return static_cast<int>(kept->size());
}

const Step kSteps[2] = {run, grow};

int main(int argc, char**) { std::printf("%d\n", run(argc)); }
