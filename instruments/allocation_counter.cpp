// A counting replacement of the global operator new and delete (under AddressSanitizer, counting
// hooks in its allocator instead). The counter is per thread, so work on other threads (a
// benchmark's timer, say) never shows up in a count.
#include <optimize_demo/allocation_counter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

// AddressSanitizer's own operator new marks each block as operator new's, and checks that it is
// freed by the form that matches (not by free(), say); a replacement taking its blocks from malloc
// would make them malloc's and switch that check off. Under it, the counter counts through the
// sanitizer's allocation hooks instead, which see every block of the heap, malloc's as well as
// operator new's.
#if defined(__SANITIZE_ADDRESS__)
#define OPTIMIZE_DEMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OPTIMIZE_DEMO_ADDRESS_SANITIZER 1
#endif
#endif

// The library's operator new is an out-of-line call that no optimiser can see into. This file is
// compiled into the program that links it, link-time optimisation and all, so the replacements
// are kept out of reach the same way: counting must never make an allocation cheaper than it is
// without it.
#if defined(__GNUC__) && !defined(__clang__)
#define OPTIMIZE_DEMO_OUT_OF_SIGHT [[gnu::noipa]]
#elif defined(__GNUC__)
#define OPTIMIZE_DEMO_OUT_OF_SIGHT [[gnu::noinline]]
#else
#define OPTIMIZE_DEMO_OUT_OF_SIGHT
#endif

namespace {

// constinit: a thread_local with constant initialisation needs no guard on first use, so reading
// it inside operator new cannot itself allocate or recurse.
constinit thread_local std::int64_t allocations = 0;
constinit thread_local std::int64_t bytes = 0;
constinit thread_local demo::instruments::HeapRecording* recording = nullptr;

// Called once the memory is there, so an allocation that fails is not counted. The size is the
// one asked for, not what malloc rounds it up to: that is the program's demand, the same under
// every allocator.
void countAndRecord(const void* block, std::size_t size) noexcept {
  ++allocations;
  bytes += static_cast<std::int64_t>(size);
  if (recording != nullptr) [[unlikely]] {
    recording->add({demo::instruments::HeapEvent::Kind::allocation, block, size});
  }
}

void recordFree(const void* block) noexcept {
  if (recording != nullptr && block != nullptr) [[unlikely]] {
    recording->add({demo::instruments::HeapEvent::Kind::free, block, 0});
  }
}

#ifdef OPTIMIZE_DEMO_ADDRESS_SANITIZER

}  // namespace

// The sanitizer's runtime has it; GCC ships no header that declares it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name is the sanitizer's.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*allocated)(const volatile void* block, std::size_t size),
    void (*freed)(const volatile void* block));

namespace {

void onAllocation(const volatile void* block, std::size_t size) {
  countAndRecord(const_cast<const void*>(block), size);
}

void onFree(const volatile void* block) { recordFree(const_cast<const void*>(block)); }

[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);

#else

// Asks until the heap gives memory or the new-handler gives up, as the standard's operator new
// does, so that std::set_new_handler keeps working in a program that links the counter.
template <typename Allocate>
void* allocateOrThrow(Allocate allocate) {
  for (;;) {
    if (void* p = allocate()) {
      return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
}

void* allocate(std::size_t size) {
  // malloc(0) may return null; operator new must not.
  const std::size_t asked = size == 0 ? 1 : size;
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): operator new is where the heap is reached.
  void* p = allocateOrThrow([asked] { return std::malloc(asked); });
  countAndRecord(p, size);
  return p;
}

void deallocate(void* p) noexcept {
  recordFree(p);
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc): the pair of the malloc in allocate().
}

// Memory from the aligned forms, which std::pmr resources use for what they get from upstream.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a whole number of alignments. A size that cannot be rounded
  // up to one without wrapping around is more than any heap holds.
  if (size > std::numeric_limits<std::size_t>::max() - (align - 1)) {
    throw std::bad_alloc();
  }
  const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
#ifdef _WIN32
  void* p = allocateOrThrow([&] { return ::_aligned_malloc(rounded, align); });
#else
  void* p = allocateOrThrow([&] { return std::aligned_alloc(align, rounded); });
#endif
  countAndRecord(p, size);
  return p;
}

void freeAligned(void* p) noexcept {
  recordFree(p);
#ifdef _WIN32
  ::_aligned_free(p);
#else
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc): the pair of aligned_alloc.
#endif
}

#endif  // OPTIMIZE_DEMO_ADDRESS_SANITIZER

}  // namespace

namespace demo::instruments {

std::int64_t allocationsOnThisThread() noexcept { return allocations; }
std::int64_t bytesOnThisThread() noexcept { return bytes; }

// events_ is left unset: see the header.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
HeapRecording::HeapRecording() noexcept : previous_(recording) { recording = this; }

// Usually the innermost recording, ending as a local variable does. One that ends before a
// recording started after it is unlinked where it stands, so that none is left passing events on
// to it.
HeapRecording::~HeapRecording() {
  for (HeapRecording** link = &recording; *link != nullptr; link = &(*link)->previous_) {
    if (*link == this) {
      *link = previous_;
      return;
    }
  }
}

void HeapRecording::add(const HeapEvent& event) noexcept {
  if (size_ < events_.size()) {
    events_[size_++] = event;
  } else {
    ++dropped_;
  }
  if (previous_ != nullptr) {
    previous_->add(event);
  }
}

}  // namespace demo::instruments

#ifndef OPTIMIZE_DEMO_ADDRESS_SANITIZER

// The array forms are not replaced: by the standard's rules they call these, so they are counted
// too. The nothrow forms are, so that what they count does not rest on the library's defaults.
OPTIMIZE_DEMO_OUT_OF_SIGHT void* operator new(std::size_t size) { return allocate(size); }
OPTIMIZE_DEMO_OUT_OF_SIGHT void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
OPTIMIZE_DEMO_OUT_OF_SIGHT void* operator new(std::size_t size,
                                              const std::nothrow_t& /*tag*/) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
OPTIMIZE_DEMO_OUT_OF_SIGHT void* operator new(std::size_t size, std::align_val_t alignment,
                                              const std::nothrow_t& /*tag*/) noexcept {
  try {
    return allocateAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
OPTIMIZE_DEMO_OUT_OF_SIGHT void operator delete(void* p) noexcept { deallocate(p); }
OPTIMIZE_DEMO_OUT_OF_SIGHT void operator delete(void* p, std::size_t /*size*/) noexcept {
  deallocate(p);
}
OPTIMIZE_DEMO_OUT_OF_SIGHT void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  deallocate(p);
}
OPTIMIZE_DEMO_OUT_OF_SIGHT void operator delete(void* p, std::align_val_t /*alignment*/) noexcept {
  freeAligned(p);
}
OPTIMIZE_DEMO_OUT_OF_SIGHT void operator delete(void* p, std::size_t /*size*/,
                                                std::align_val_t /*alignment*/) noexcept {
  freeAligned(p);
}
OPTIMIZE_DEMO_OUT_OF_SIGHT void operator delete(void* p, std::align_val_t /*alignment*/,
                                                const std::nothrow_t& /*tag*/) noexcept {
  freeAligned(p);
}

#endif  // OPTIMIZE_DEMO_ADDRESS_SANITIZER
