// Uses of the printing functions that must not compile, one chosen per build with -D, and one
// right use that must: the tests that compile this file expect each misuse's error by name.
#include <cstdint>

#include "print.h"

void misuse() {
#if defined(TOO_MANY_ARGUMENTS)
  demo::printFormat("%d\n", 1, 2);
#elif defined(TOO_FEW_ARGUMENTS)
  demo::printFormat("%d and %d\n", 1);
#elif defined(TEXT_FOR_A_NUMBER)
  demo::printFormat("%d\n", "one");
#elif defined(CHARACTER_AS_A_NUMBER)
  demo::println('x');
#elif defined(BOOL_AS_A_NUMBER)
  demo::println(true);
#else
  demo::printFormat("%s is %d\n", "Bob", std::int64_t{30});
  demo::println("Bob", 30, 30u);
#endif
}
