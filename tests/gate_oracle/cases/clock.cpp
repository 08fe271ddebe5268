// A clock read: the C library calls the kernel's vDSO through a pointer, code that only reads the
// time from memory the kernel shares. The gate must let it pass.
#include <chrono>

[[gnu::noinline]] long long elapsedSince(std::chrono::steady_clock::time_point start) {
  return (std::chrono::steady_clock::now() - start).count();
}

int main() { return elapsedSince(std::chrono::steady_clock::now()) >= 0 ? 0 : 1; }
