// Passing a small record by value: the callee works on its own copy, which costs nothing extra
// while the record's string fits the string's inline buffer.
#pragma once

#include <string>

#include "noinline.h"
#include "person.h"

namespace demo {

// Returns "<Name> is <Age> years old", built with exactly one allocation for the result.
// `p` is taken by value on purpose: it is the technique being demonstrated.
DEMO_NOINLINE std::string processPersonNew(Person p);

}  // namespace demo
