// Objects kept per thread in the system's own thread-local slots, and freed by a TLS callback as
// their thread detaches: once per thread, and after every thread_local of it is destroyed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "pool_per_thread.h"

namespace demo::detail {
namespace {

// One object to end; the list's slot holds the latest, and each links to the one before.
struct Ending {
  DWORD slot;
  void* object;
  void (*end)(void*) noexcept;
  Ending* earlier;
};

DWORD allocated() {
  // A TLS slot, not a fiber-local one (FlsAlloc): a fiber's slots are cleaned up when the fiber
  // is deleted, and a thread can delete the fiber that first used its pool and run on.
  const DWORD made = ::TlsAlloc();
  if (made == TLS_OUT_OF_INDEXES) {
    throw std::bad_alloc();
  }
  return made;
}

// The slot of each thread's list of endings, once allocated, for the callback to read; until
// then no thread has anything to end.
constinit std::atomic<DWORD> endingsSlot{TLS_OUT_OF_INDEXES};

DWORD endings() {
  static const DWORD slot = [] {
    const DWORD made = allocated();
    endingsSlot.store(made, std::memory_order_release);
    return made;
  }();
  return slot;
}

// Ends the calling thread's objects, latest first, until none is left. Each object's slot is
// emptied before it ends, so that work done while it ends (an object's destructor reaching for a
// pool of the thread) finds no freed object there, and a pool made again is listed and ended too.
void endAll() noexcept {
  const DWORD list = endingsSlot.load(std::memory_order_acquire);
  if (list == TLS_OUT_OF_INDEXES) {
    return;
  }
  while (auto* const latest = static_cast<Ending*>(::TlsGetValue(list))) {
    ::TlsSetValue(list, nullptr);
    for (std::unique_ptr<Ending> ending(latest); ending != nullptr; ending.reset(ending->earlier)) {
      ::TlsSetValue(ending->slot, nullptr);
      ending->end(ending->object);
    }
  }
}

// Called by the loader as each thread ends (DLL_THREAD_DETACH), and for the last thread as the
// process ends (DLL_PROCESS_DETACH). A TLS slot has no callback of its own, so this is the one.
void NTAPI onThreadEvent(PVOID /*module*/, DWORD reason, PVOID /*reserved*/) noexcept {
  if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) {
    endAll();
  }
}

}  // namespace

// The loader calls an image's TLS callbacks in the order of their sections' names, after the
// thread's function has returned and the runtime has destroyed its thread_locals (winpthreads
// does so as the thread exits, and MinGW-w64's own runtime from .CRT$XLB). .CRT$XLY comes after
// every callback of the runtime's. extern, so that a const at namespace scope is not internal and
// dropped as unused.
extern "C" {
[[gnu::section(".CRT$XLY"), gnu::used]] extern const PIMAGE_TLS_CALLBACK optimizeDemoThreadEnd =
    onThreadEvent;
}

std::uint32_t newThreadSlot() { return static_cast<std::uint32_t>(allocated()); }

void* threadSlotValue(std::uint32_t slot) noexcept { return ::TlsGetValue(slot); }

void keepUntilThreadEnd(std::uint32_t slot, void* object, void (*end)(void*) noexcept) {
  const DWORD list = endings();
  auto ending = std::make_unique<Ending>(
      Ending{static_cast<DWORD>(slot), object, end, static_cast<Ending*>(::TlsGetValue(list))});
  // Setting a slot's value fails only when the system cannot make room for this thread's slots;
  // then neither is set, and the caller still owns the object.
  if (!::TlsSetValue(slot, object)) {
    throw std::bad_alloc();
  }
  if (!::TlsSetValue(list, ending.get())) {
    ::TlsSetValue(slot, nullptr);
    throw std::bad_alloc();
  }
  ending.release();
}

}  // namespace demo::detail
