// A routine that allocates through a dedicated allocator's own entry point, jemalloc's mallocx,
// which is none of the C library's names for the heap.
#include <cstddef>
#include <cstdio>

extern "C" void* mallocx(std::size_t size, int flags);

void* volatile kept = nullptr;

[[gnu::noinline]] int reserveScratch(int size) {
  kept = mallocx(static_cast<std::size_t>(size + 64), 0);
  return kept != nullptr;
}

int main(int argc, char**) { std::printf("%d\n", reserveScratch(argc)); }
