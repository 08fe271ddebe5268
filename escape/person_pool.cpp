// The pool of records and the two routines that borrow from it and give back to it.
#include "person_pool.h"

#include <utility>

namespace demo {

constinit ObjectPool<Person> personPool{[] { return std::make_unique<Person>(); }};

std::unique_ptr<Person> createPersonNew(std::string_view name, std::int64_t age) {
  std::unique_ptr<Person> p = personPool.take();
  // Assigning into the existing string reuses its room when the name fits.
  p->Name = name;
  p->Age = age;
  return p;
}

void releasePerson(std::unique_ptr<Person> p) {
  p->Name.clear();
  p->Age = 0;
  personPool.giveBack(std::move(p));
}

}  // namespace demo
