// A library function inlined into its caller in another file: the storage report's notes must
// name the line here, inside the caller's inlined code, not the caller's own line.
#pragma once

#include <vector>

inline void grow(std::vector<int>& values, int value) {
  values.push_back(value);  // the allocation's line
}
