// A program that binds the old _LIB_VERSION and chooses the SVID error handling, under which
// libm's error report prints through stdio: the same square root, which the gate must fail.
#include <cmath>

// _SVID_ in libm's enumeration of error handlings.
constexpr int svid = 0;

extern "C" int _LIB_VERSION;
__asm__(".symver _LIB_VERSION,_LIB_VERSION@GLIBC_2.2.5");

[[gnu::noinline]] double rootOf(double value) { return std::sqrt(value); }

int main(int argc, char**) {
  _LIB_VERSION = svid;
  return std::isnan(rootOf(-argc)) ? 1 : 0;
}
