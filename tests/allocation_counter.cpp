// A counting replacement of the global operator new and delete. The counter is per thread, so
// work on other threads (a benchmark's timer, say) never shows up in a count.
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

// constinit: a thread_local with constant initialisation needs no guard on first use, so reading
// it inside operator new cannot itself allocate or recurse.
constinit thread_local std::int64_t allocations = 0;

void* allocate(std::size_t size) {
  ++allocations;
  // malloc(0) may return null; operator new must not.
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): operator new is where the heap is reached.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

namespace demo::testing {

std::int64_t allocationsOnThisThread() noexcept { return allocations; }

}  // namespace demo::testing

// The standard library's array and nothrow forms call these, so they are counted too. Over-aligned
// types are left to the library's own aligned forms: nothing measured here uses them.
void* operator new(std::size_t size) { return allocate(size); }
// NOLINTBEGIN(cppcoreguidelines-no-malloc): the pair of the malloc in allocate().
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
// NOLINTEND(cppcoreguidelines-no-malloc)
