// A program whose heap calls the storage report's tests know by line: one reached through a
// function inlined from a header, one the run never reaches, and a routine with none at all.
#include <iostream>
#include <vector>

#include "grow.h"

[[gnu::noinline]] std::vector<int> fill(int value) {
  std::vector<int> values;
  grow(values, value);
  return values;
}

[[gnu::noinline]] std::vector<int> maybe(bool wanted) {
  std::vector<int> values;
  if (wanted) {
    values.push_back(1);  // never reached in the run
  }
  return values;
}

[[gnu::noinline]] int plain(int value) {  // no heap call
  return value * 3;
}

int main(int argc, char** /*argv*/) {
  const auto filled = fill(argc);
  const auto kept = maybe(argc > 5);
  std::cout << filled.size() << ' ' << kept.size() << ' ' << plain(argc) << '\n';
}
