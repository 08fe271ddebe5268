// Two versions of decode: the older one, kept for programs built against it, allocates.
#include <string>

std::string* kept = nullptr;

// Keeps what it allocates, so that no compiler may leave the allocation out.
extern "C" int decode_1(int value) {
  kept = new std::string(static_cast<std::size_t>(64 + value), 'x');
  return static_cast<int>(kept->size());
}

extern "C" int decode_2(int value) { return value + 1; }

__asm__(".symver decode_1,decode@CODEC_1");
__asm__(".symver decode_2,decode@@CODEC_2");
