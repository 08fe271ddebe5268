// Prints the ten most frequent words of a text, by each step of the case study or by one, to
// show that they agree: word_count [STEP] [FILE].
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "word_count.h"

int main(int argc, char** argv) {
  const std::string_view only = argc > 1 ? argv[1] : "";
  const std::string path = argc > 2 ? argv[2] : OPTIMIZE_DEMO_CASE_TEXT;
  if (!std::ifstream(path)) {
    std::cerr << "word_count: cannot read " << path << '\n';
    return EXIT_FAILURE;
  }
  bool ran = false;
  for (const auto& step : demo::words::steps) {
    if (!only.empty() && only != step.name) {
      continue;
    }
    ran = true;
    std::cout << step.name << ':';
    for (const auto& [word, count] : step.run(path)) {
      std::cout << ' ' << word << ' ' << count;
    }
    std::cout << '\n';
  }
  if (!ran) {
    std::cerr << "word_count: no step named " << only << '\n';
    return EXIT_FAILURE;
  }
}
