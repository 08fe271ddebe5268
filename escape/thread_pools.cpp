// The two ways of pooling records across threads, with the same routines as personPool's.
#include "thread_pools.h"

#include <utility>

#include "person_pool.h"

namespace demo {

LockedPool<Person> sharedPersonPool{makeClearedPerson};

std::unique_ptr<Person> createPersonThisThread(std::string_view name, std::int64_t age) {
  return takePerson(threadPersonPool(), name, age);
}

void releasePersonThisThread(std::unique_ptr<Person> p) {
  giveBackPerson(threadPersonPool(), std::move(p));
}

std::unique_ptr<Person> createPersonShared(std::string_view name, std::int64_t age) {
  return takePerson(sharedPersonPool, name, age);
}

void releasePersonShared(std::unique_ptr<Person> p) {
  giveBackPerson(sharedPersonPool, std::move(p));
}

}  // namespace demo
