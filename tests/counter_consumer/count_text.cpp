// Counts the one allocation of a string too long for any library's inline buffer, and prints the
// string, so that no compiler may leave the allocation out.
#include <optimize_demo/allocation_counter.h>
#include <cstdio>
#include <string>

int main() {
  const demo::instruments::AllocationCounter counter;
  const std::string text(100, 'x');
  const long long made = counter.count();
  std::printf("%s: %zu characters, %lld allocation(s)\n", text.c_str(), text.size(), made);
  return made == 1 ? 0 : 1;
}
