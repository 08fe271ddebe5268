// How many allocations the standard library at hand makes for a text or a growing vector, asked of
// the library itself, so the counts the tests expect hold with libstdc++, libc++ and MSVC alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace demo::testing {

// A string allocates exactly when its text is longer than the buffer inside it: 15 bytes with
// libstdc++, 22 with libc++.
inline std::int64_t allocationsToHold(std::string_view text) {
  return text.size() > std::string{}.capacity() ? 1 : 0;
}

// A vector filled by push_back from empty to `n` elements allocates once each time its capacity
// changes, whatever growth rule the library follows.
inline std::int64_t growthAllocations(std::int64_t n) {
  std::vector<std::int64_t> v;
  std::int64_t changes = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::size_t before = v.capacity();
    v.push_back(i);
    changes += v.capacity() != before ? 1 : 0;
  }
  return changes;
}

}  // namespace demo::testing
