// Someone else's code: two ways of joining words, to be measured with optimize_demo's counter.
#include "join_words.h"

#include <optimize_demo/no_heap.h>

std::string joinNaively(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) {
      text += ' ';
    }
    text += word;
  }
  return text;
}

std::size_t joinedLength(const std::vector<std::string>& words) {
  std::size_t size = 0;
  for (const std::string& word : words) {
    size += word.size() + 1;
  }
  return size;
}
// The gate's mark: the test added with MARKED checks that joinedLength never reaches the heap.
OPTIMIZE_DEMO_NO_HEAP(joinedLength);

std::string joinReserved(const std::vector<std::string>& words) {
  std::string text;
  text.reserve(joinedLength(words));
  for (const std::string& word : words) {
    if (!text.empty()) {
      text += ' ';
    }
    text += word;
  }
  return text;
}
