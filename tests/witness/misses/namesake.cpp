// A program built with hidden visibility that keeps a crc_update of its own: the loader binds the
// library's call to the library's definition, not to this hidden one.
#include <cstdio>

int crc_all(int value);

[[gnu::noinline]] int crc_update(int value) { return value * 3; }

[[gnu::noinline]] int checksum(int value) { return crc_all(value); }

int main(int argc, char**) { std::printf("%d %d\n", checksum(argc), crc_update(argc)); }
