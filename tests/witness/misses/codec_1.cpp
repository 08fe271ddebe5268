// The codec's first version: decode, at CODEC_1, which allocates.
#include <string>

extern "C" int decode(int value) {
  std::string text(static_cast<std::size_t>(64 + value), 'x');
  return static_cast<int>(text.size());
}
