// The first version, as people write it: correct, clear, and allocating at every turn. The
// profile in docs/case-study.md charges its allocations to these three routines.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "word_count.h"

namespace demo::words {

// Each word of the file, lowercased, in order.
std::vector<std::string> readWords(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> words;
  std::string line;
  while (std::getline(in, line)) {
    std::string word;
    for (const char c : line) {
      if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    if (!word.empty()) {
      words.push_back(word);
    }
  }
  return words;
}

std::map<std::string, int> countWords(const std::vector<std::string>& words) {
  std::map<std::string, int> counts;
  for (const std::string& word : words) {
    ++counts[word];
  }
  return counts;
}

TopWords topTen(const std::map<std::string, int>& counts) {
  std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  TopWords top;
  for (std::size_t i = 0; i < std::min(topCount, ranked.size()); ++i) {
    top.push_back({ranked[i].first, ranked[i].second});
  }
  return top;
}

TopWords topWordsFirst(const std::string& path) { return topTen(countWords(readWords(path))); }

}  // namespace demo::words
