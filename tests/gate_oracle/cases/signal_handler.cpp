// A routine that raises a signal whose handler, installed by the program, allocates: the kernel
// runs the handler as raise returns, though no call of the routine's names it.
#include <csignal>
#include <cstdio>
#include <vector>

std::vector<int>* seen = nullptr;

extern "C" void onSignal(int) { seen = new std::vector<int>(8); }

[[gnu::noinline]] int poke(int value) {
  std::raise(SIGUSR1);
  return value + 1;
}

int main(int argc, char**) {
  std::signal(SIGUSR1, onSignal);
  std::printf("%d\n", poke(argc));
}
