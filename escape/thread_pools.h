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

namespace demo {

// Each thread's own pool, with no lock. ObjectPool's constructor is constexpr, so `constinit`
// holds: no constructor runs on a thread's first use, as it would for a thread_local with a dynamic
// initialiser. On ELF platforms (Linux, the BSDs) each thread's copy is reached at an offset from
// the thread pointer and starts as a constant image copied in when the thread starts; one check
// per use remains, because the destructor is not trivial: the first use in each thread registers
// it, to free the idle records when the thread ends. That check is a compare of one thread-local
// byte, a branch always predicted right. MinGW-w64 has no such native thread-local storage: each
// use calls __emutls_get_address, which finds (or on first use allocates) the thread's copy.
//
// A record given back on another thread than the one it came from joins that other thread's pool:
// it is still reused, by that thread, and still freed exactly once.
extern constinit thread_local ObjectPool<Person> threadPersonPool;

DEMO_NOINLINE std::unique_ptr<Person> createPersonThisThread(std::string_view name,
                                                             std::int64_t age);
DEMO_NOINLINE void releasePersonThisThread(std::unique_ptr<Person> p);

// One pool for all threads, behind a mutex.
extern LockedPool<Person> sharedPersonPool;

DEMO_NOINLINE std::unique_ptr<Person> createPersonShared(std::string_view name, std::int64_t age);
DEMO_NOINLINE void releasePersonShared(std::unique_ptr<Person> p);

}  // namespace demo
