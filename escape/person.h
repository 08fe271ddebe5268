// The record that the demonstrations pass around: small, but with a string, so copying it may
// allocate and reusing it may not.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

struct Person {
  std::string Name;
  std::int64_t Age = 0;

  friend bool operator==(const Person&, const Person&) = default;
};

}  // namespace demo
