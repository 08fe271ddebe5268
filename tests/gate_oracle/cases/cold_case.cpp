// A switch whose rare case GCC moves to the function's cold part, reached only through the table.
#include <cstdio>
#include <string>

[[gnu::noinline]] int dispatch(int which, int value) {
  switch (which) {
    case 0:
      return value * 3;
    case 1:
      return value + 7;
    case 2:
      return value ^ 5;
    case 3:
      [[unlikely]] {
        std::string text(static_cast<std::size_t>(64 + value), 'x');
        return static_cast<int>(text.size());
      }
    case 4:
      return value - 9;
    case 5:
      return value << 2;
    default:
      return 0;
  }
}

int main(int argc, char**) {
  int total = 0;
  for (int which = 0; which < 6; ++which) total += dispatch(which, argc);
  std::printf("%d\n", total);
}
