/* The floor for the program's start-up: a C program that writes one line and exits, so that what
 * the C++ program costs over it is what C++ adds (its runtime's loading and initialisation). */
#include <unistd.h>

int main(void) {
  static const char line[] = "one line\n";
  return write(STDOUT_FILENO, line, sizeof line - 1) == (ssize_t)(sizeof line - 1) ? 0 : 1;
}
