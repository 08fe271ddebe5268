// Counts heap allocations, so a test or benchmark can state exactly how many a call makes.
// Linking allocation_counter.cpp replaces the global operator new for the whole executable.
#pragma once

#include <cstdint>

namespace demo::testing {

// Allocations made through operator new on the calling thread since it started.
std::int64_t allocationsOnThisThread() noexcept;

// Counts the allocations made on this thread from its construction on.
class AllocationCounter {
 public:
  AllocationCounter() noexcept : start_(allocationsOnThisThread()) {}

  [[nodiscard]] std::int64_t count() const noexcept { return allocationsOnThisThread() - start_; }

 private:
  std::int64_t start_;
};

}  // namespace demo::testing
