// The ways of filling a vector: the first two differ by the one `reserve` call, the third by where
// the reserved room comes from.
#include "sequences.h"

namespace demo {

std::vector<std::int64_t> sliceEscape() {
  std::vector<std::int64_t> s;
  for (std::int64_t i = 0; i < sequenceLength; ++i) {
    s.push_back(i);
  }
  return s;
}

std::vector<std::int64_t> sliceNoEscape() {
  std::vector<std::int64_t> s;
  s.reserve(sequenceLength);
  for (std::int64_t i = 0; i < sequenceLength; ++i) {
    s.push_back(i);
  }
  return s;
}

#ifdef __cpp_lib_memory_resource
std::pmr::vector<std::int64_t> sliceInBuffer(std::pmr::memory_resource& room) {
  std::pmr::vector<std::int64_t> s(&room);
  s.reserve(sequenceLength);
  for (std::int64_t i = 0; i < sequenceLength; ++i) {
    s.push_back(i);
  }
  return s;
}
#endif

}  // namespace demo
