// Joins the same words both ways, for the heap report to charge each way's allocations to it.
#include <iostream>
#include <string>
#include <vector>

#include "join_words.h"

int main() {
  const std::vector<std::string> words(10, "abcdefgh");
  std::cout << joinNaively(words).size() << ' ' << joinReserved(words).size() << '\n';
}
