// Passing a small record by value: the callee works on its own copy, which allocates nothing
// while the record's string fits the string's inline buffer.
#pragma once

#include <cstdint>
#include <string>

#include "noinline.h"
#include "person.h"

namespace demo {

// "<Name> is <Age> years old", built with at most one allocation: none when the text fits the
// string's inline buffer.
std::string describePerson(const Person& p);

// Returns describePerson(p). `p` is taken by value on purpose: the copy is the technique being
// demonstrated.
DEMO_NOINLINE std::string processPersonNew(Person p);

// Where passing by value saves an allocation: a sink, a routine that keeps what it is given. Taken
// by value, a caller done with its string moves it in and the heap buffer changes hands; taken
// by reference, the routine has to copy it.
DEMO_NOINLINE Person makePerson(std::string name, std::int64_t age);
DEMO_NOINLINE Person makePersonFromReference(const std::string& name, std::int64_t age);

}  // namespace demo
