// The two ways of filling a vector; they differ by the one `reserve` call.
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

}  // namespace demo
