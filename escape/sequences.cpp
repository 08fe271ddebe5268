// The ways of filling a vector: they differ only in the room the vector has before the loop, and
// in where that room comes from.
#include "sequences.h"

#include <algorithm>
#include <cstddef>

namespace demo {
namespace {

template <typename Vector>
void fill(Vector& s, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    s.push_back(i);
  }
}

}  // namespace

std::vector<std::int64_t> growSequence(std::int64_t n) {
  std::vector<std::int64_t> s;
  fill(s, n);
  return s;
}

std::vector<std::int64_t> reserveSequence(std::int64_t n) {
  std::vector<std::int64_t> s;
  s.reserve(static_cast<std::size_t>(std::max(n, std::int64_t{0})));
  fill(s, n);
  return s;
}

void reuseSequence(std::vector<std::int64_t>& s, std::int64_t n) {
  s.clear();
  fill(s, n);
}

std::vector<std::int64_t> sliceEscape() { return growSequence(sequenceLength); }

std::vector<std::int64_t> sliceNoEscape() { return reserveSequence(sequenceLength); }

#ifdef __cpp_lib_memory_resource
std::pmr::vector<std::int64_t> sliceInBuffer(std::pmr::memory_resource& room) {
  std::pmr::vector<std::int64_t> s(&room);
  s.reserve(sequenceLength);
  fill(s, sequenceLength);
  return s;
}
#endif

}  // namespace demo
