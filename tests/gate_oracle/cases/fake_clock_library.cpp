// A library's own time(), which allocates: a clock of the same name as the C library's, which
// reads the kernel's vDSO and allocates nothing, is not the C library's.
#include <cstdlib>
#include <ctime>

void* volatile lastStamp = nullptr;

extern "C" std::time_t time(std::time_t* now) noexcept {
  std::free(lastStamp);
  lastStamp = std::malloc(64);
  if (now != nullptr) *now = 42;
  return 42;
}
