// A call through an interface whose vtable a stripped library keeps, on an object the program
// makes in a unit without type information, whose class allocates.
#include "keyed.h"

[[gnu::noinline]] void feedKeyed(Keyed& keyed, int times) {
  for (int i = 0; i < times; ++i) keyed.put(i);
}

int main(int argc, char**) {
  Keyed* keyed = makeKeyed();
  feedKeyed(*keyed, argc + 2);
  delete keyed;
}
