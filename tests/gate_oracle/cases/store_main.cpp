// Runs each routine once, on objects the library made.
#include "store.h"

const Comparator* reversed();

int main(int argc, char**) {
  const Slice a{"apple", 5};
  const Slice b{"apricot", 7};
  const Slice filter{"\xff\xff\xff\xff", 4};
  const Comparator& order = argc > 1 ? *reversed() : *bytewise();
  const int total = compareKeys(order, a, b) + compareBytewise(a, b) +
                    (probe(*bloom(10), a, filter) ? 1 : 0) + static_cast<int>(sum(b) & 1U);
  return total > 100 ? 1 : 0;
}
