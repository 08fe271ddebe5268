// A program that keeps a hidden crc_update of its own beside its library's: the loader binds the
// library's call to the library's definition, not to this one.
#include <cstdio>

int crc_all(int value);

// Hidden, so the program does not export it for the library's call to bind to.
[[gnu::visibility("hidden"), gnu::noinline]] int crc_update(int value) { return value * 3; }

[[gnu::noinline]] int checksum(int value) { return crc_all(value); }

int main(int argc, char**) { std::printf("%d %d\n", checksum(argc), crc_update(argc)); }
