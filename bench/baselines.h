// The counterparts each technique is measured against. They are out of line and marked like the
// program's own routines, so no side of a comparison gains from inlining that the other cannot
// have.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "noinline.h"
#include "person.h"

namespace demo::bench {

// processPersonNew's formatting, with the record passed by reference instead of copied.
DEMO_NOINLINE std::string processPersonRef(const Person& p);

// The same 100 values as sliceNoEscape, in storage that needs no heap at all: the floor.
DEMO_NOINLINE std::array<std::int64_t, 100> sliceArray();

// A record made with new and destroyed with delete, in place of one borrowed from the pool.
DEMO_NOINLINE std::unique_ptr<Person> newPerson(std::string_view name, std::int64_t age);
DEMO_NOINLINE void deletePerson(std::unique_ptr<Person> p);

// The work of a round trip with no pool and no heap: a record kept by the caller set to `name` and
// `age`, and cleared. What a pool's round trip costs beyond this is the pool's own.
DEMO_NOINLINE void setAndClearPerson(Person& p, std::string_view name, std::int64_t age);

// personPool's routines with a pool bounded at 256 idle records instead of 8: room for every
// record of the largest burst the benchmarks take at once.
DEMO_NOINLINE std::unique_ptr<Person> createPersonLargePool(std::string_view name,
                                                            std::int64_t age);
DEMO_NOINLINE void releasePersonLargePool(std::unique_ptr<Person> p);

// A record placed in memory from a general-purpose std::pmr pool resource, and given back to it.
// Only the record itself comes from the resource: Person's std::string is not allocator-aware, so
// a name too long for its inline buffer still goes to the global heap. The benchmarks use "Bob".
DEMO_NOINLINE Person* newPmrPerson(std::string_view name, std::int64_t age);
DEMO_NOINLINE void deletePmrPerson(Person* p);

}  // namespace demo::bench
