// Makes heap allocations of a process fail, so a test can see how the program meets an exhausted
// heap at every point of a run. Loaded with LD_PRELOAD, it stands in for malloc:
//   FAILING_MALLOC_AT=k      the k-th call of malloc (counting from 1) returns null, later ones
//                            succeed again
//   FAILING_MALLOC_FROM=k    the k-th call and every later one return null: the heap stays
//                            exhausted, so a handler that allocates fails too
//   FAILING_MALLOC_COUNT=F   at exit, the number of calls made is written to the file F
// Only the test reads these variables; the program under test reads none.
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// glibc's own allocator, under the name it exports for interposers like this one.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name is glibc's, not one made up here.
extern "C" void* __libc_malloc(std::size_t size);

namespace {

long calls = 0;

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
  auto* const end = std::to_chars(digits, digits + sizeof digits, calls).ptr;
  // open() is variadic in C, for its optional mode.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written =
        ::write(fd, digits, static_cast<std::size_t>(end - digits));
    ::close(fd);
  }
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
  static const long failAt = numberIn("FAILING_MALLOC_AT");
  static const long failFrom = numberIn("FAILING_MALLOC_FROM");
  ++calls;
  if (calls == failAt || (failFrom > 0 && calls >= failFrom)) {
    return nullptr;
  }
  return __libc_malloc(size);
}
