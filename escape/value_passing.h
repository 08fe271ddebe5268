// Passing a small record by value: the callee works on its own copy, which allocates nothing
// while the record's string fits the string's inline buffer.
#pragma once

#include <string>

#include "noinline.h"
#include "person.h"

namespace demo {

// "<Name> is <Age> years old", built with exactly one allocation.
std::string describePerson(const Person& p);

// Returns describePerson(p). `p` is taken by value on purpose: the copy is the technique being
// demonstrated.
DEMO_NOINLINE std::string processPersonNew(Person p);

}  // namespace demo
