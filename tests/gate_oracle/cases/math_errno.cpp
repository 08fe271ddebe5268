// A square root under -fmath-errno, the default: a negative value takes a call into libm to set
// errno, whose error report prints only for the error handling that programs linked against
// glibc 2.27 or later cannot choose. The gate must let it pass.
#include <cmath>

[[gnu::noinline]] double rootOf(double value) { return std::sqrt(value); }

int main(int argc, char**) { return std::isnan(rootOf(-argc)) ? 0 : 1; }
