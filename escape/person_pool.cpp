// The pool of records and the two routines that borrow from it and give back to it.
#include "person_pool.h"

#include <utility>

namespace demo {

std::unique_ptr<Person> makeClearedPerson() { return std::make_unique<Person>(); }

constinit ObjectPool<Person> personPool{makeClearedPerson};

std::unique_ptr<Person> createPersonNew(std::string_view name, std::int64_t age) {
  return takePerson(personPool, name, age);
}

void releasePerson(std::unique_ptr<Person> p) { giveBackPerson(personPool, std::move(p)); }

}  // namespace demo
