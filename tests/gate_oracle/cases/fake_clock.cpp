// A routine that reads time(), bound to a library's own, which allocates: the gate must fail it.
#include <cstdio>
#include <ctime>

[[gnu::noinline]] long elapsedSince(long since) { return std::time(nullptr) - since; }

int main(int argc, char**) { std::printf("%ld\n", elapsedSince(argc)); }
