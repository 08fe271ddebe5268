// A pool of reusable objects: taking one reuses an idle object, or makes a new one only when none
// is idle, and giving one back keeps it for the next taker instead of freeing it. The objects
// themselves live on the heap, made once each by the factory; the pool holds owning pointers to
// the idle ones, so a warm round trip is two pointer moves and no allocation.
//
// Use a pool when the same kind of object is made and dropped again and again, and an object that
// has been used is cheap to make ready again: a cleared std::string keeps its heap room, so a
// reused record can take a new name of up to that size without allocating. The other side of that
// coin: an idle object keeps the largest room it ever grew, so the pool holds on to memory as well
// as to objects.
//
// The pool is typed, so only a `T` can reach it and nothing needs checking at run time. It is not
// synchronised: use it from one thread at a time.
//
// A pool must outlive every object taken from it. Giving one back to a pool whose destructor has
// run touches freed storage, and no check inside the pool could tell: reading its members after
// that is itself undefined. A pool at namespace scope or `thread_local` is destroyed at exit (or
// at its thread's end), in the reverse order of construction, so an object of static or thread
// storage that holds a pooled object must not give it back from its destructor, unless it was
// constructed after the pool. For a pool per thread, see pool_per_thread.h. This project's pools
// are only given back by the routines that take from them, before main returns.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace demo {

// What `factory` makes, never null: a factory that gives null could make nothing, as when the heap
// is out, so that is thrown as std::bad_alloc rather than handed to a taker who counts on an
// object.
template <typename T>
[[nodiscard]] std::unique_ptr<T> madeBy(std::unique_ptr<T> (*factory)()) {
  std::unique_ptr<T> made = factory();
  if (made == nullptr) {
    throw std::bad_alloc();
  }
  return made;
}

template <typename T, std::size_t Capacity = 8>
class ObjectPool {
 public:
  // A plain function pointer, not std::function, so the pool can be built at compile time and
  // holding the factory never allocates.
  using Factory = std::unique_ptr<T> (*)();

  // constexpr so that a pool at namespace scope can be `constinit`: it is initialised at compile
  // time, so no constructor runs at start-up and there is nothing to order against other globals.
  // Its destructor is not trivial, so start-up still registers that to run at exit.
  constexpr explicit ObjectPool(Factory factory) noexcept : factory_(factory) {}

  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;
  ~ObjectPool() = default;

  // An idle object if there is one, otherwise a new one from the factory. Never null: a factory
  // that gives null makes take() throw std::bad_alloc. A warm pool always has one, so the
  // factory's call is marked unlikely and laid out of the straight path.
  [[nodiscard]] std::unique_ptr<T> take() {
    if (idleCount_ == 0) [[unlikely]] {
      return madeBy(factory_);
    }
    return std::move(idle_[--idleCount_]);
  }

  // Keeps `item` for a later take(). A full pool frees it instead: the bound caps how many objects
  // a burst of returns leaves idle for the rest of the process (not their size: each keeps what
  // it grew), and lets the pointers to them live in a fixed array, so giving back never allocates.
  // A null item is ignored: there is nothing to keep, and take() must never hand one out. Written
  // out rather than through keep(), whose returned std::unique_ptr clang++ 14 keeps in memory.
  void giveBack(std::unique_ptr<T> item) noexcept {
    if (item != nullptr && idleCount_ < Capacity) [[likely]] {
      idle_[idleCount_++] = std::move(item);
    }
  }

  // The halves of take() and giveBack() that touch the pool's own state and never the heap, for a
  // pool that must make and free objects elsewhere (outside its lock, say). takeIdle() gives null
  // when nothing is idle; keep() hands back what it did not keep: null, or `item` if the pool is
  // full.
  [[nodiscard]] std::unique_ptr<T> takeIdle() noexcept {
    if (idleCount_ == 0) {
      return nullptr;
    }
    return std::move(idle_[--idleCount_]);
  }

  [[nodiscard]] std::unique_ptr<T> keep(std::unique_ptr<T> item) noexcept {
    if (item == nullptr || idleCount_ == Capacity) {
      return item;
    }
    idle_[idleCount_++] = std::move(item);
    return nullptr;
  }

  [[nodiscard]] std::size_t idleCount() const noexcept { return idleCount_; }

 private:
  Factory factory_;
  // The pool owns its idle objects, so they are freed with it and a leak checker sees nothing
  // lost at exit. Plain owning pointers would save a trip two stores and a test (a slot past
  // idleCount_ is never read, so it need not be cleared, nor checked before it is filled), at the
  // price of a destructor written by hand; docs/pooling.md weighs the two.
  std::array<std::unique_ptr<T>, Capacity> idle_{};
  std::size_t idleCount_ = 0;
};

}  // namespace demo
