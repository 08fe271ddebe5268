/* Counts every allocation a program makes, by the whole malloc family: preloaded
   (LD_PRELOAD), it stands in for the C library's functions and hands each call on to them. The
   program reads the count through oracleAllocations, which it declares weak. */
#define _GNU_SOURCE
#include <stddef.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);

static long allocations;

long oracleAllocations(void) { return allocations; }

void* malloc(size_t size) {
  ++allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  ++allocations;
  return __libc_realloc(block, size);
}
void* reallocarray(void* block, size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) return NULL;
  ++allocations;
  return __libc_realloc(block, total);
}
void* memalign(size_t alignment, size_t size) {
  ++allocations;
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** block, size_t alignment, size_t size) {
  *block = memalign(alignment, size);
  return *block ? 0 : 12; /* ENOMEM */
}
void* valloc(size_t size) {
  ++allocations;
  return __libc_valloc(size);
}
void* pvalloc(size_t size) {
  ++allocations;
  return __libc_pvalloc(size);
}
void free(void* block) { __libc_free(block); }
