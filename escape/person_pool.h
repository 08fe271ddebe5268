// Reusing records through a pool: the first record of a run is made on the heap, later ones are
// records given back earlier, cleared and ready.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "noinline.h"
#include "object_pool.h"
#include "person.h"

namespace demo {

// The program's one pool of records; its factory makes a cleared Person.
extern constinit ObjectPool<Person> personPool;

// Lends a record from `personPool` holding `name` and `age`. Hand it back with releasePerson();
// a record that is merely dropped is freed, not leaked.
DEMO_NOINLINE std::unique_ptr<Person> createPersonNew(std::string_view name, std::int64_t age);

// Clears `p` and returns it to `personPool`. Clearing keeps the name's heap room for the next use.
DEMO_NOINLINE void releasePerson(std::unique_ptr<Person> p);

}  // namespace demo
