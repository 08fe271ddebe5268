// Counts heap allocations, so a test or benchmark can state exactly how many a call makes.
// Linking allocation_counter.cpp replaces the global operator new for the whole executable.
#pragma once

#include <cstdint>

namespace demo::testing {

// Allocations made through operator new on the calling thread since it started, and the bytes
// they asked for.
std::int64_t allocationsOnThisThread() noexcept;
std::int64_t bytesOnThisThread() noexcept;

// Counts the allocations made on this thread from its construction on, and their bytes.
class AllocationCounter {
 public:
  AllocationCounter() noexcept
      : startAllocations_(allocationsOnThisThread()), startBytes_(bytesOnThisThread()) {}

  [[nodiscard]] std::int64_t count() const noexcept {
    return allocationsOnThisThread() - startAllocations_;
  }
  [[nodiscard]] std::int64_t bytes() const noexcept { return bytesOnThisThread() - startBytes_; }

 private:
  std::int64_t startAllocations_;
  std::int64_t startBytes_;
};

}  // namespace demo::testing
