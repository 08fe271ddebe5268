// A pool of objects per thread: nothing to lock and no cache line for two cores to fight over,
// each thread's idle objects freed when that thread ends.
//
// Use it when threads each make and drop objects of their own. An object given back on another
// thread than the one it came from joins that thread's pool: it is still reused, and still freed
// exactly once, but objects that always travel one way pile up on the receiving side.
#pragma once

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
// Calls `end(object)` as the calling thread ends. The list of what is left to do lives in the
// platform's own per-thread storage, not in a thread_local.
void atThreadEnd(void* object, void (*end)(void*) noexcept);
}  // namespace detail

// The same on Windows, where MinGW-w64 has no native thread-local storage: it emulates it, and
// can free a thread's copy of every thread_local before the destructors of those copies run. A
// pool kept there would be destroyed on freed storage. So the thread_local is only a pointer,
// trivially destroyed, and the pool lives on the heap, freed by the platform's own end of thread.
// The first call in each thread makes it, and may throw std::bad_alloc.
template <typename T, typename ObjectPool<T>::Factory factory>
[[nodiscard]] ObjectPool<T>& thisThreadPool() {
  constinit thread_local ObjectPool<T>* pool = nullptr;
  if (pool == nullptr) [[unlikely]] {
    auto made = std::make_unique<ObjectPool<T> >(factory);
    detail::atThreadEnd(made.get(), [](void* ending) noexcept {
      const std::unique_ptr<ObjectPool<T> > owned(static_cast<ObjectPool<T>*>(ending));
    });
    pool = made.release();
  }
  return *pool;
}

#endif

}  // namespace demo
