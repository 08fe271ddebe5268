// Lets GoogleTest show a Person in a failure message as {Name Age} instead of raw bytes.
#pragma once

#include <ostream>

#include "person.h"

namespace demo {

inline void PrintTo(const Person& p, std::ostream* os) {
  *os << '{' << p.Name << ' ' << p.Age << '}';
}

}  // namespace demo
