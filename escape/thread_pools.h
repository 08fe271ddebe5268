// Records pooled for a program with several threads: a pool per thread, which needs no lock, and
// one pool shared by all threads behind a mutex. personPool stays the single-threaded program's.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "locked_pool.h"
#include "noinline.h"
#include "object_pool.h"
#include "person.h"
#include "person_pool.h"
#include "pool_per_thread.h"

namespace demo {

// The calling thread's own pool of records, with no lock.
[[nodiscard]] inline ObjectPool<Person>& threadPersonPool() {
  return thisThreadPool<Person, makeClearedPerson>();
}

DEMO_NOINLINE std::unique_ptr<Person> createPersonThisThread(std::string_view name,
                                                             std::int64_t age);
DEMO_NOINLINE void releasePersonThisThread(std::unique_ptr<Person> p);

// One pool for all threads, behind a mutex.
extern LockedPool<Person> sharedPersonPool;

DEMO_NOINLINE std::unique_ptr<Person> createPersonShared(std::string_view name, std::int64_t age);
DEMO_NOINLINE void releasePersonShared(std::unique_ptr<Person> p);

}  // namespace demo
