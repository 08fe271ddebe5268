// The counterparts: each does the same work as the routine it is measured against, the other way.
#include "baselines.h"

#include <memory_resource>
#include <utility>

#include "person_pool.h"
#include "sequences.h"
#include "value_passing.h"

namespace demo::bench {
namespace {

// The std::pmr counterpart of personPool: one program-wide pool that the records come from.
std::pmr::unsynchronized_pool_resource pmrPool;

constinit ObjectPool<Person, 256> largePersonPool{makeClearedPerson};

}  // namespace

std::string processPersonRef(const Person& p) { return describePerson(p); }

std::array<std::int64_t, 100> sliceArray() {
  static_assert(sequenceLength == 100);
  // Left unset: the loop writes every element, and zeroing them first would be work the floor
  // must not include.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  std::array<std::int64_t, 100> s;
  std::int64_t i = 0;
  for (std::int64_t& element : s) {
    element = i++;
  }
  return s;
}

std::unique_ptr<Person> newPerson(std::string_view name, std::int64_t age) {
  auto p = std::make_unique<Person>();
  p->Name = name;
  p->Age = age;
  return p;
}

void deletePerson(std::unique_ptr<Person> p) { p.reset(); }

void setAndClearPerson(Person& p, std::string_view name, std::int64_t age) {
  p.Name = name;
  p.Age = age;
  p.Name.clear();
  p.Age = 0;
}

std::unique_ptr<Person> createPersonLargePool(std::string_view name, std::int64_t age) {
  return takePerson(largePersonPool, name, age);
}

void releasePersonLargePool(std::unique_ptr<Person> p) {
  giveBackPerson(largePersonPool, std::move(p));
}

Person* newPmrPerson(std::string_view name, std::int64_t age) {
  auto* p = std::pmr::polymorphic_allocator<>(&pmrPool).new_object<Person>();
  p->Name = name;
  p->Age = age;
  return p;
}

void deletePmrPerson(Person* p) { std::pmr::polymorphic_allocator<>(&pmrPool).delete_object(p); }

}  // namespace demo::bench
