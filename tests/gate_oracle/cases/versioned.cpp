// A program bound to an older version of its library's function, decode@CODEC_1, which
// allocates, beside the default decode@@CODEC_2, which does not: the loader binds the call to
// the version the program names.
#include <cstdio>

extern "C" int decode_old(int value);
__asm__(".symver decode_old,decode@CODEC_1");

[[gnu::noinline]] int decodeFrame(int value) { return decode_old(value); }

int main(int argc, char**) { std::printf("%d\n", decodeFrame(argc)); }
