// An object pool shared by every thread behind one mutex: the simplest way to make a pool safe to
// share, and the slowest, since every take and every give-back queues for the same lock and moves
// the lock's cache line from core to core. It is here to be measured against a pool per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "object_pool.h"

namespace demo {

template <typename T, std::size_t Capacity = 8>
class LockedPool {
 public:
  using Factory = typename ObjectPool<T, Capacity>::Factory;

  // Not constexpr: the standard makes std::mutex's constructor constexpr, but MinGW-w64's library
  // does not, so a LockedPool is constructed at start-up like any global with a constructor.
  explicit LockedPool(Factory factory) noexcept : pool_(factory) {}

  [[nodiscard]] std::unique_ptr<T> take() {
    const std::scoped_lock lock(mutex_);
    return pool_.take();
  }

  void giveBack(std::unique_ptr<T> item) noexcept {
    const std::scoped_lock lock(mutex_);
    pool_.giveBack(std::move(item));
  }

  [[nodiscard]] std::size_t idleCount() {
    const std::scoped_lock lock(mutex_);
    return pool_.idleCount();
  }

 private:
  std::mutex mutex_;
  ObjectPool<T, Capacity> pool_;
};

}  // namespace demo
