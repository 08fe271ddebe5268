// A counting replacement of the global operator new and delete. The counter is per thread, so
// work on other threads (a benchmark's timer, say) never shows up in a count.
#include "allocation_counter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace {

// constinit: a thread_local with constant initialisation needs no guard on first use, so reading
// it inside operator new cannot itself allocate or recurse.
constinit thread_local std::int64_t allocations = 0;
constinit thread_local std::int64_t bytes = 0;
constinit thread_local demo::testing::HeapRecording* recording = nullptr;

// The size asked for, not what malloc rounds it up to: that is the program's demand, the same
// under every allocator.
void count(std::size_t size) noexcept {
  ++allocations;
  bytes += static_cast<std::int64_t>(size);
}

void record(demo::testing::HeapEvent::Kind kind, const void* block, std::size_t size) noexcept {
  if (recording != nullptr) [[unlikely]] {
    recording->add({kind, block, size});
  }
}

void recordAllocation(const void* block, std::size_t size) noexcept {
  record(demo::testing::HeapEvent::Kind::allocation, block, size);
}

void recordFree(const void* block) noexcept {
  if (block != nullptr) {
    record(demo::testing::HeapEvent::Kind::free, block, 0);
  }
}

void* allocate(std::size_t size) {
  count(size);
  // malloc(0) may return null; operator new must not.
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): operator new is where the heap is reached.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    recordAllocation(p, size);
    return p;
  }
  throw std::bad_alloc();
}

void deallocate(void* p) noexcept {
  recordFree(p);
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc): the pair of the malloc in allocate().
}

// Memory from the aligned forms, which std::pmr resources use for what they get from upstream.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  count(size);
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a whole number of alignments.
  const std::size_t rounded = (size + align - 1) / align * align;
#ifdef _WIN32
  void* p = ::_aligned_malloc(rounded == 0 ? align : rounded, align);
#else
  void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
#endif
  if (p != nullptr) {
    recordAllocation(p, size);
    return p;
  }
  throw std::bad_alloc();
}

void freeAligned(void* p) noexcept {
  recordFree(p);
#ifdef _WIN32
  ::_aligned_free(p);
#else
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc): the pair of aligned_alloc.
#endif
}

}  // namespace

namespace demo::testing {

std::int64_t allocationsOnThisThread() noexcept { return allocations; }
std::int64_t bytesOnThisThread() noexcept { return bytes; }

// events_ is left unset: see the header.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
HeapRecording::HeapRecording() noexcept : previous_(recording) { recording = this; }

HeapRecording::~HeapRecording() { recording = previous_; }

void HeapRecording::add(const HeapEvent& event) noexcept {
  if (size_ == events_.size()) {
    ++dropped_;
    return;
  }
  events_[size_++] = event;
}

}  // namespace demo::testing

// The standard library's array and nothrow forms call these, so they are counted too.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { deallocate(p); }
void operator delete(void* p, std::align_val_t /*alignment*/) noexcept { freeAligned(p); }
void operator delete(void* p, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  freeAligned(p);
}
