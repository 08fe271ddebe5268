// A counting replacement of the global operator new and delete, or with
// OPTIMIZE_DEMO_COUNT_WHOLE_HEAP of the C library's malloc and its kin, which operator new calls
// (under a sanitizer, counting hooks in its allocator instead). The counter is per thread, so work
// on other threads (a benchmark's timer, say) never shows up in a count.
#include <optimize_demo/allocation_counter.h>

#include <bit>
#include <cerrno>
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
// operator new's. ThreadSanitizer's malloc is its own too: counting the whole heap under it goes
// through the same hooks, where a malloc of the program's would take the blocks out of its sight.
#if defined(__SANITIZE_ADDRESS__)
#define OPTIMIZE_DEMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OPTIMIZE_DEMO_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define OPTIMIZE_DEMO_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OPTIMIZE_DEMO_THREAD_SANITIZER
#endif
#endif

#if defined(OPTIMIZE_DEMO_ADDRESS_SANITIZER) || \
    (defined(OPTIMIZE_DEMO_COUNT_WHOLE_HEAP) && defined(OPTIMIZE_DEMO_THREAD_SANITIZER))
#define OPTIMIZE_DEMO_COUNT_BY_HOOKS
#elif defined(OPTIMIZE_DEMO_COUNT_WHOLE_HEAP)
// glibc lets a program replace malloc, calloc, realloc and free, and routes its own calls of them
// (strdup's, the thread-exit registry's) to the replacement; it also exports its own under
// __libc_ names for a replacement to call. No other C library this project builds with offers both.
#if !defined(__GLIBC__)
// optimize_demo::allocation_counter counts operator new with any C library.
#error "optimize_demo::whole_heap_counter needs glibc"
#endif
#define OPTIMIZE_DEMO_REPLACE_MALLOC
#else
#define OPTIMIZE_DEMO_REPLACE_OPERATOR_NEW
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

#if defined(OPTIMIZE_DEMO_COUNT_BY_HOOKS)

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

#elif defined(OPTIMIZE_DEMO_REPLACE_MALLOC)

}  // namespace

// glibc's own allocator, under the names it exports for a replacement of malloc to call.
// NOLINTBEGIN(bugprone-reserved-identifier): the names are glibc's.
extern "C" void* __libc_malloc(std::size_t size) noexcept;
extern "C" void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
extern "C" void* __libc_realloc(void* block, std::size_t size) noexcept;
extern "C" void __libc_free(void* block) noexcept;
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
extern "C" void* __libc_valloc(std::size_t size) noexcept;
extern "C" void* __libc_pvalloc(std::size_t size) noexcept;
// NOLINTEND(bugprone-reserved-identifier)

namespace {

void* counted(void* block, std::size_t size) noexcept {
  if (block != nullptr) {
    countAndRecord(block, size);
  }
  return block;
}

}  // namespace

// Every entry to glibc's heap that hands out a block, so that none escapes the count: a program's
// aligned_alloc would otherwise reach glibc's unseen. The parameters are named as glibc's headers
// name them. operator new is glibc's caller here, counted
// once, as the malloc it makes.
// NOLINTBEGIN(cppcoreguidelines-no-malloc): these are the C library's heap.
extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void* malloc(std::size_t size) noexcept {
  return counted(__libc_malloc(size), size);
}

extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void* calloc(std::size_t nmemb, std::size_t size) noexcept {
  // A product that wraps around makes glibc refuse, so it is only counted when it did not.
  return counted(__libc_calloc(nmemb, size), nmemb * size);
}

// A realloc that hands back a block is counted as an allocation of the new size, moved or not: the
// program asked the heap again. The old block is recorded freed, so a recording pairs each block.
extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void* realloc(void* ptr, std::size_t size) noexcept {
  void* const moved = __libc_realloc(ptr, size);
  // Null with a size is a refusal, which leaves the old block as it was; glibc's realloc to 0
  // bytes frees the block and returns null.
  if (moved != nullptr || size == 0) {
    recordFree(ptr);
  }
  return counted(moved, size);
}

extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void* reallocarray(void* ptr, std::size_t nmemb,
                                                         std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(nmemb, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(ptr, bytes);
}

extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void free(void* ptr) noexcept {
  recordFree(ptr);
  __libc_free(ptr);
}

extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void* memalign(std::size_t alignment,
                                                     std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size), size);
}

extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void* aligned_alloc(std::size_t alignment,
                                                          std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size), size);
}

extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT int posix_memalign(void** memptr, std::size_t alignment,
                                                         std::size_t size) noexcept {
  // The alignment glibc's posix_memalign accepts: a power of two times the size of a pointer.
  if (alignment % sizeof(void*) != 0 || !std::has_single_bit(alignment / sizeof(void*))) {
    return EINVAL;
  }
  void* const block = counted(__libc_memalign(alignment, size), size);
  if (block == nullptr) {
    return ENOMEM;
  }
  *memptr = block;
  return 0;
}

extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void* valloc(std::size_t size) noexcept {
  return counted(__libc_valloc(size), size);
}

extern "C" OPTIMIZE_DEMO_OUT_OF_SIGHT void* pvalloc(std::size_t size) noexcept {
  return counted(__libc_pvalloc(size), size);
}
// NOLINTEND(cppcoreguidelines-no-malloc)

namespace {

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

#endif

}  // namespace

namespace demo::instruments {

// Out of sight too: with link-time optimisation the compiler sees every write of the counts, and
// GCC 12 then takes a call into the C library (one that registers a thread's destructor, say) for
// one that cannot reach the malloc replaced here, and folds the count across it to 0.
OPTIMIZE_DEMO_OUT_OF_SIGHT std::int64_t allocationsOnThisThread() noexcept { return allocations; }
OPTIMIZE_DEMO_OUT_OF_SIGHT std::int64_t bytesOnThisThread() noexcept { return bytes; }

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

#if defined(OPTIMIZE_DEMO_REPLACE_OPERATOR_NEW)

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

#endif  // OPTIMIZE_DEMO_REPLACE_OPERATOR_NEW
