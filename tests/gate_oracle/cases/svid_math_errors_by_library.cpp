// A square root in a program whose library chooses the SVID error handling, under which libm's
// error report prints through stdio: the gate must fail it.
#include <cmath>

void chooseSvidErrors();

[[gnu::noinline]] double rootOf(double value) { return std::sqrt(value); }

int main(int argc, char**) {
  chooseSvidErrors();
  return std::isnan(rootOf(-argc)) ? 1 : 0;
}
