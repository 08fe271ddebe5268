// Reusing records through a pool: the first record of a run is made on the heap, later ones are
// records given back earlier, cleared and ready.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "noinline.h"
#include "object_pool.h"
#include "person.h"

namespace demo {

// The factory of every pool of records: a cleared Person, made on the heap.
std::unique_ptr<Person> makeClearedPerson();

// The program's one pool of records.
extern constinit ObjectPool<Person> personPool;

// Lends a record from `pool` (an ObjectPool of Person, or a pool with the same take and giveBack)
// holding `name` and `age`.
template <typename Pool>
std::unique_ptr<Person> takePerson(Pool& pool, std::string_view name, std::int64_t age) {
  std::unique_ptr<Person> p = pool.take();
  p->Age = age;
  // Assigning into the existing string reuses its room when the name fits. Last, so that nothing
  // but the record's address has to be kept across the call.
  p->Name = name;
  return p;
}

// Clears `p` and returns it to `pool`. Clearing keeps the name's heap room for the next use. A null
// `p` is ignored, as the pool itself ignores one.
template <typename Pool>
void giveBackPerson(Pool& pool, std::unique_ptr<Person> p) {
  if (p == nullptr) {
    return;
  }
  p->Name.clear();
  p->Age = 0;
  pool.giveBack(std::move(p));
}

// takePerson(personPool, ...). Hand the record back with releasePerson(); a record that is merely
// dropped is freed, not leaked.
DEMO_NOINLINE std::unique_ptr<Person> createPersonNew(std::string_view name, std::int64_t age);

// giveBackPerson(personPool, ...).
DEMO_NOINLINE void releasePerson(std::unique_ptr<Person> p);

}  // namespace demo
