// A library that calls its own exported crc_update, which allocates, through its PLT.
#include <vector>

[[gnu::noinline]] int crc_update(int value) {
  std::vector<int> table(static_cast<std::size_t>(value + 16));
  return static_cast<int>(table.size());
}

int crc_all(int value) { return crc_update(value) + 1; }
