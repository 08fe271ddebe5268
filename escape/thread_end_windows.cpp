// What each thread leaves to do at its end, kept in a fiber-local slot: Windows runs the slot's
// callback as the thread ends, on storage that no emulated thread_local shares.
#include <memory>
#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "pool_per_thread.h"

namespace demo::detail {
namespace {

// One thing to do; the slot holds the latest, and each links to the one before.
struct Ending {
  void* object;
  void (*end)(void*) noexcept;
  Ending* earlier;
};

void WINAPI endAll(void* latest) noexcept {
  for (std::unique_ptr<Ending> ending(static_cast<Ending*>(latest)); ending != nullptr;
       ending.reset(ending->earlier)) {
    ending->end(ending->object);
  }
}

DWORD slot() {
  static const DWORD allocated = [] {
    const DWORD made = ::FlsAlloc(endAll);
    if (made == FLS_OUT_OF_INDEXES) {
      throw std::bad_alloc();
    }
    return made;
  }();
  return allocated;
}

}  // namespace

void atThreadEnd(void* object, void (*end)(void*) noexcept) {
  const DWORD index = slot();
  auto ending =
      std::make_unique<Ending>(Ending{object, end, static_cast<Ending*>(::FlsGetValue(index))});
  // Setting a slot's value fails only when the system cannot make room for this thread's slots.
  if (!::FlsSetValue(index, ending.get())) {
    throw std::bad_alloc();
  }
  ending.release();
}

}  // namespace demo::detail
