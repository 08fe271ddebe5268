// The codec's second version: decode@@CODEC_2, which does not allocate, beside the first's
// decode@CODEC_1, kept for the programs linked against it.
#include <string>

extern "C" int decode_1(int value) {
  std::string text(static_cast<std::size_t>(64 + value), 'x');
  return static_cast<int>(text.size());
}
extern "C" int decode_2(int value) { return value + 1; }

__asm__(".symver decode_1,decode@CODEC_1");
__asm__(".symver decode_2,decode@@CODEC_2");
