// Someone else's code: two ways of joining words, to be measured with optimize_demo's counter.
#include "join_words.h"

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

std::string joinReserved(const std::vector<std::string>& words) {
  std::size_t size = 0;
  for (const std::string& word : words) {
    size += word.size() + 1;
  }
  std::string text;
  text.reserve(size);
  for (const std::string& word : words) {
    if (!text.empty()) {
      text += ' ';
    }
    text += word;
  }
  return text;
}
