// The same work with the memory kept local, and with it handed to the caller.
#include "heap_elision.h"

#include <numeric>
#include <vector>

#include "sequences.h"

namespace demo {

std::int64_t localBox(std::int64_t value) {
  const auto box = std::make_unique<std::int64_t>(value);
  return *box;
}

std::unique_ptr<std::int64_t> escapingBox(std::int64_t value) {
  return std::make_unique<std::int64_t>(value);
}

std::size_t localText(char fill) {
  const std::string text(localTextLength, fill);
  return text.size();
}

std::string escapingText(char fill) {
  // Not `return {localTextLength, fill};`: braces would pick the initializer-list constructor and
  // make a string of two characters.
  return std::string(localTextLength, fill);  // NOLINT(modernize-return-braced-init-list)
}

std::int64_t localSequence() {
  std::vector<std::int64_t> s;
  s.reserve(sequenceLength);
  for (std::int64_t i = 0; i < sequenceLength; ++i) {
    s.push_back(i);
  }
  return std::accumulate(s.begin(), s.end(), std::int64_t{0});
}

}  // namespace demo
