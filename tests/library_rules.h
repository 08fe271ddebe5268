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

// What filling a vector of 8-byte integers by push_back from empty to `n` elements asks of the
// heap: one allocation each time its capacity changes, of the new capacity, whatever growth rule
// the library follows.
struct Growth {
  std::int64_t allocations = 0;
  std::int64_t bytes = 0;
};

inline Growth growthOf(std::int64_t n) {
  std::vector<std::int64_t> v;
  Growth growth;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::size_t before = v.capacity();
    v.push_back(i);
    if (v.capacity() != before) {
      ++growth.allocations;
      growth.bytes += static_cast<std::int64_t>(v.capacity() * sizeof(std::int64_t));
    }
  }
  return growth;
}

// True if the library doubles a vector's capacity each time it grows, starting from one element,
// as libstdc++ and libc++ do. MSVC's grows by half instead.
inline bool growthDoubles() {
  std::vector<std::int64_t> v;
  for (std::size_t capacity = 1; capacity <= 1024; capacity *= 2) {
    v.resize(v.capacity());
    v.push_back(0);
    if (v.capacity() != capacity) {
      return false;
    }
  }
  return true;
}

}  // namespace demo::testing
