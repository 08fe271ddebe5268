// Runs the comparison once on the library's recording order, which keeps every key it compares.
#include "store.h"

const Comparator* recording();

int main() {
  const Slice a{"a", 1};
  const Slice b{"b", 1};
  return compareKeys(*recording(), a, b) > 0 ? 1 : 0;
}
