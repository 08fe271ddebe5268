// An interface whose one implementation is only ever called where the compiler sees its class:
// no vtable of either is made, so no object can reach the routine's calls through the interface,
// and in a program that loads no code the gate must let the routine pass.
#include "unmade.h"

namespace {
struct Fixed final : Meter {
  int read() override { return 7; }
};
}  // namespace

int main() {
  Fixed fixed;
  return fixed.read() - 7;
}
