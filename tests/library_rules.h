// How many allocations the standard library at hand makes for a text, a growing vector, a hash
// map or a callback, asked of the library itself where it can say, so the counts the tests expect
// hold with libstdc++ and libc++ alike. These re-run the library's own operations, so a test that
// uses them pins what the library does, not what this project's routines do with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace demo::toolchain {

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

// What `a + b + c + ...` asks of the heap, for pieces of these sizes, the first a std::string and
// the rest not (a temporary string among them is counted apart). The first + makes a new string:
// libstdc++ copies the first piece and appends the second, libc++ makes it with room for both.
// Each later + appends to that string, which grows by the library's own rule.
inline std::int64_t allocationsToJoin(std::size_t first, std::initializer_list<std::size_t> rest) {
  std::string text;
#if defined(_LIBCPP_VERSION)
  text.reserve(first + (rest.size() > 0 ? *rest.begin() : 0));
  text.append(first, 'x');
#else
  text = std::string(first, 'x');
#endif
  std::int64_t allocations = text.capacity() > std::string{}.capacity() ? 1 : 0;
  for (const std::size_t piece : rest) {
    const std::size_t before = text.capacity();
    text.append(piece, 'x');
    allocations += text.capacity() != before ? 1 : 0;
  }
  return allocations;
}

// The largest callable that std::function keeps inside itself instead of on the heap (given that
// it can be copied without throwing, as the callbacks here can): two pointers in libstdc++, three
// in libc++; 0 for a library not measured.
inline constexpr std::size_t functionInlineBytes =
#if defined(_LIBCPP_VERSION)
    3 * sizeof(void*);
#elif defined(__GLIBCXX__)
    2 * sizeof(void*);
#else
    0;
#endif

// How many bucket arrays an unordered_map allocates while it is filled from empty with keys 0 to
// n - 1: one each time its bucket count changes, as the library's rehash policy decides.
inline std::int64_t bucketArraysToFill(std::int64_t n) {
  std::unordered_map<std::int64_t, std::int64_t> map;
  std::int64_t arrays = 0;
  for (std::int64_t key = 0; key < n; ++key) {
    const std::size_t before = map.bucket_count();
    map.emplace(key, key);
    arrays += map.bucket_count() != before ? 1 : 0;
  }
  return arrays;
}

}  // namespace demo::toolchain
