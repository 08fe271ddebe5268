// Prints how many heap blocks each routine of a run of the program should allocate with this
// standard library, by the same rules the unit tests hold the routines to, as heap_report.py
// --expect arguments.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main() {
  // A text allocates exactly when it is longer than the buffer inside a string.
  const std::size_t inlineCapacity = std::string{}.capacity();
  const auto blocksToHold = [&](std::string_view text) { return text.size() > inlineCapacity; };

  // A vector filled by push_back from empty allocates once each time its capacity changes.
  std::vector<std::int64_t> grown;
  int growthBlocks = 0;
  for (std::int64_t i = 0; i < 100; ++i) {
    const std::size_t before = grown.capacity();
    grown.push_back(i);
    growthBlocks += grown.capacity() != before ? 1 : 0;
  }

  // processPersonNew copies {"Alice", 25} and returns "Alice is 25 years old"; the pool's factory
  // makes the run's one record; giving it back allocates nothing.
  std::cout << "--expect=processPersonNew="
            << blocksToHold("Alice") + blocksToHold("Alice is 25 years old") << '\n'
            << "--expect=sliceEscape=" << growthBlocks << '\n'
            << "--expect=sliceNoEscape=1\n"
            << "--expect=createPersonNew=1\n"
            << "--expect=releasePerson=0\n";
}
