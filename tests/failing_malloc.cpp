// Makes heap allocations of a process fail, so a test can see how the program meets an exhausted
// heap at every point of a run. Loaded with LD_PRELOAD, it stands in for each of C's ways of
// taking memory from the heap (malloc, calloc, realloc, aligned_alloc, memalign, posix_memalign),
// which count as one series of calls:
//   FAILING_MALLOC_AT=k      the k-th call (counting from 1) fails, later ones succeed again
//   FAILING_MALLOC_FROM=k    the k-th call and every later one return null: the heap stays
//                            exhausted, so a handler that allocates fails too
//   FAILING_MALLOC_COUNT=F   at exit, the number of calls made is written to the file F
// Only the test reads these variables; the program under test reads none.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// glibc's own allocator, under the names it exports for interposers like this one.
// NOLINTBEGIN(bugprone-reserved-identifier): the names are glibc's, not made up here.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t nmemb, std::size_t size);
extern "C" void* __libc_realloc(void* ptr, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Atomic, so that a program with threads still numbers each call once.
std::atomic<long> calls = 0;

// The number in the variable `name`, or 0 if it is unset.
long numberIn(const char* name) noexcept {
  // getenv and from_chars allocate nothing, so this may run inside malloc.
  const char* text = std::getenv(name);
  long k = 0;
  if (text != nullptr) {
    std::from_chars(text, text + std::strlen(text), k);
  }
  return k;
}

[[gnu::destructor]] void reportCalls() noexcept {
  const char* path = std::getenv("FAILING_MALLOC_COUNT");
  if (path == nullptr) {
    return;
  }
  char digits[24];
  auto* const end = std::to_chars(digits, digits + sizeof digits, calls.load()).ptr;
  // open() is variadic in C, for its optional mode.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written =
        ::write(fd, digits, static_cast<std::size_t>(end - digits));
    ::close(fd);
  }
}

// Whether this call, the next of the series, is to fail. A failing call sets errno to ENOMEM, as
// the C library's own does when the heap is out.
bool failsNow() noexcept {
  static const long failAt = numberIn("FAILING_MALLOC_AT");
  static const long failFrom = numberIn("FAILING_MALLOC_FROM");
  const long call = ++calls;
  const bool fails = call == failAt || (failFrom > 0 && call >= failFrom);
  if (fails) {
    errno = ENOMEM;
  }
  return fails;
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
  return failsNow() ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t nmemb, std::size_t size) noexcept {
  return failsNow() ? nullptr : __libc_calloc(nmemb, size);
}

// A failing realloc leaves the block as it was, as the real one does.
extern "C" void* realloc(void* ptr, std::size_t size) noexcept {
  return failsNow() ? nullptr : __libc_realloc(ptr, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

// glibc 2.36's aligned_alloc is its memalign under another name.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return memalign(alignment, size);
}

extern "C" int posix_memalign(void** memptr, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  if (failsNow()) {
    return ENOMEM;
  }
  void* const p = __libc_memalign(alignment, size);
  if (p == nullptr) {
    return ENOMEM;
  }
  *memptr = p;
  return 0;
}
