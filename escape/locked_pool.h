// An object pool shared by every thread behind one mutex: the simplest way to make a pool safe to
// share, and the slowest, since every take and every give-back queues for the same lock and moves
// the lock's cache line from core to core. It is here to be measured against a pool per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "object_pool.h"

namespace demo {

template <typename T, std::size_t Capacity = 8>
class LockedPool {
 public:
  using Factory = typename ObjectPool<T, Capacity>::Factory;

  // Not constexpr: the standard makes std::mutex's constructor constexpr, but MinGW-w64's library
  // does not, so a LockedPool is constructed at start-up like any global with a constructor.
  explicit LockedPool(Factory factory) noexcept : factory_(factory), pool_(factory) {}

  // The lock is held only to move a pointer. Making a new object and freeing a surplus one are
  // calls into the allocator, which may take its own time and its own lock: no other thread should
  // queue behind them. A mutex that fails to lock throws std::system_error from take().
  [[nodiscard]] std::unique_ptr<T> take() {
    std::unique_ptr<T> item;
    {
      const std::scoped_lock lock(mutex_);
      item = pool_.takeIdle();
    }
    return item != nullptr ? std::move(item) : madeBy(factory_);
  }

  // Giving back must not throw, so a mutex that fails to lock (std::system_error: the system is
  // out of some resource) means the pool does not keep `item`: it is freed, as by a full pool.
  void giveBack(std::unique_ptr<T> item) noexcept {
    try {
      const std::scoped_lock lock(mutex_);
      item = pool_.keep(std::move(item));
    } catch (const std::system_error&) {
      // `item` is still the caller's record, freed below like a surplus one.
    }
    // Whatever the pool did not keep is freed here, after the lock is released.
  }

  [[nodiscard]] std::size_t idleCount() {
    const std::scoped_lock lock(mutex_);
    return pool_.idleCount();
  }

 private:
  Factory factory_;
  std::mutex mutex_;
  ObjectPool<T, Capacity> pool_;
};

}  // namespace demo
