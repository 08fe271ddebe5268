// Formats a record into new text with at most one allocation: measure first, reserve once, then
// append, so no temporary string is built along the way. And a sink, by value and by reference.
#include "value_passing.h"

#include <string_view>
#include <utility>

#include "decimal.h"

namespace demo {

std::string describePerson(const Person& p) {
  const Decimal age(p.Age);
  constexpr std::string_view is = " is ";
  constexpr std::string_view yearsOld = " years old";

  std::string text;
  text.reserve(p.Name.size() + is.size() + age.view().size() + yearsOld.size());
  text.append(p.Name).append(is).append(age.view()).append(yearsOld);
  return text;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the copy is the technique being shown.
std::string processPersonNew(Person p) { return describePerson(p); }

Person makePerson(std::string name, std::int64_t age) { return Person{std::move(name), age}; }

Person makePersonFromReference(const std::string& name, std::int64_t age) {
  return Person{name, age};
}

}  // namespace demo
