// A std::mutex locked and unlocked: the C library's lock takes the path that allocates only for
// a mutex made with the priority-protect protocol, which a std::mutex never is. The gate must let
// it pass.
#include <mutex>

namespace {
std::mutex guarded;
int shared = 0;
}  // namespace

[[gnu::noinline]] int lockedCount() {
  const std::lock_guard<std::mutex> lock(guarded);
  return ++shared;
}

int main() { return lockedCount() == 1 ? 0 : 1; }
