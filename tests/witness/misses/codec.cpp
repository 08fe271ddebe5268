// A program linked against the codec's first version, run against its second.
#include <cstdio>

extern "C" int decode(int value);

[[gnu::noinline]] int decodeFrame(int value) { return decode(value); }

int main(int argc, char**) { std::printf("%d\n", decodeFrame(argc)); }
