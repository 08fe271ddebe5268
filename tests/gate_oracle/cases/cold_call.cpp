// An allocation in a function marked cold: g++ moves its call to the routine's cold part, which
// is ordinary work all the same, not the way to a throw.
#include <cstdio>
#include <string>

[[gnu::cold, gnu::noinline]] void logProblem(int value) {
  std::string text = "negative sample: " + std::to_string(value) + " seen in the input\n";
  std::fputs(text.c_str(), stderr);
}

[[gnu::noinline]] int process(const int* samples, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    if (samples[i] < 0)
      logProblem(samples[i]);
    else
      sum += samples[i];
  }
  return sum;
}

int main() {
  const int samples[] = {1, -2, 3, -4, -5, -6};
  return process(samples, 6) == 4 ? 0 : 1;
}
