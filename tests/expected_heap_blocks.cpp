// Prints how many heap blocks each routine of a run of the program should allocate with this
// standard library, by the same rules the unit tests hold the routines to, as heap_report.py
// --expect arguments.
#include <iostream>

#include "library_rules.h"

int main() {
  using demo::toolchain::allocationsToHold;
  using demo::toolchain::growthOf;

  // processPersonNew copies {"Alice", 25} and returns "Alice is 25 years old"; the pool's factory
  // makes the run's one record; giving it back allocates nothing.
  std::cout << "--expect=processPersonNew="
            << allocationsToHold("Alice") + allocationsToHold("Alice is 25 years old") << '\n'
            << "--expect=sliceEscape=" << growthOf(100).allocations << '\n'
            << "--expect=sliceNoEscape=1\n"
            << "--expect=createPersonNew=1\n"
            << "--expect=releasePerson=0\n";
}
