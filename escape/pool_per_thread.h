// A pool of objects per thread: nothing to lock and no cache line for two cores to fight over,
// each thread's idle objects freed when that thread ends.
//
// Use it when threads each make and drop objects of their own. An object given back on another
// thread than the one it came from joins that thread's pool: it is still reused, and still freed
// exactly once, but objects that always travel one way pile up on the receiving side.
#pragma once

#include <cstdint>
#include <memory>

#include "object_pool.h"

namespace demo {

#if !defined(_WIN32)

// The calling thread's pool of T, made by `factory`. ObjectPool's constructor is constexpr, so
// `constinit` holds: on ELF platforms (Linux, the BSDs) each thread's copy is reached at an offset
// from the thread pointer and starts as a constant image copied in when the thread starts, with
// no constructor to run. One check per call remains, because the destructor is not trivial: the
// first call in each thread registers it, to free the idle objects when the thread ends. That
// check is a compare of one thread-local byte, a branch always predicted right.
template <typename T, typename ObjectPool<T>::Factory factory>
[[nodiscard]] ObjectPool<T>& thisThreadPool() noexcept {
  constinit thread_local ObjectPool<T> pool{factory};
  return pool;
}

#else

namespace detail {
// A slot of the system's own thread-local storage, which MinGW-w64 does not emulate: each thread
// has its own value, null until set, and nothing frees it behind the program's back. Throws
// std::bad_alloc when the system has no slot left.
[[nodiscard]] std::uint32_t newThreadSlot();
[[nodiscard]] void* threadSlotValue(std::uint32_t slot) noexcept;
// Sets the calling thread's value of `slot` to `object`, and calls `end(object)` as the thread
// ends, after the thread's thread_locals are destroyed, with the slot emptied first.
void keepUntilThreadEnd(std::uint32_t slot, void* object, void (*end)(void*) noexcept);
}  // namespace detail

// The same on Windows, where MinGW-w64 has no native thread-local storage: it emulates it, and
// frees a thread's copy of every thread_local as the thread exits, in no order the program can
// set: a pool kept there could be destroyed on freed storage, and a thread_local that gives an
// object back from its destructor could find the pool gone. So the pool lives on the heap, its
// address in a slot of the system's own thread-local storage, and it is freed by the platform's
// own end of thread, after every thread_local of the thread: giving back from a thread_local's
// destructor is safe here whenever that thread_local was constructed. The first call in each
// thread makes the pool, and may throw std::bad_alloc.
template <typename T, typename ObjectPool<T>::Factory factory>
[[nodiscard]] ObjectPool<T>& thisThreadPool() {
  static const std::uint32_t slot = detail::newThreadSlot();
  if (void* const kept = detail::threadSlotValue(slot)) [[likely]] {
    return *static_cast<ObjectPool<T>*>(kept);
  }
  auto made = std::make_unique<ObjectPool<T> >(factory);
  detail::keepUntilThreadEnd(slot, made.get(), [](void* ending) noexcept {
    const std::unique_ptr<ObjectPool<T> > owned(static_cast<ObjectPool<T>*>(ending));
  });
  return *made.release();
}

#endif

}  // namespace demo
