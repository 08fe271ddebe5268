// A library that binds the old _LIB_VERSION and chooses the SVID error handling for the program
// that loads it: the program names no _LIB_VERSION of its own.
extern "C" int _LIB_VERSION;
__asm__(".symver _LIB_VERSION,_LIB_VERSION@GLIBC_2.2.5");

// _SVID_ in libm's enumeration of error handlings.
constexpr int svid = 0;

void chooseSvidErrors() { _LIB_VERSION = svid; }
