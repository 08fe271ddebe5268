// A library that calls its own exported crc_update, which allocates, through its PLT.
#include <vector>

std::vector<int>* kept = nullptr;

// Keeps what it allocates, so that no compiler may leave the allocation out.
[[gnu::noinline]] int crc_update(int value) {
  kept = new std::vector<int>(static_cast<std::size_t>(value + 16));
  return static_cast<int>(kept->size());
}

int crc_all(int value) { return crc_update(value) + 1; }
