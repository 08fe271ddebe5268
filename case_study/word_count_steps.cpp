// The steps from the first version, each the one before with one change; docs/case-study.md
// shows each change beside its figures.
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "word_count.h"

#ifdef __cpp_lib_memory_resource
#include <memory_resource>
#endif

namespace demo::words {
namespace {

// The whole file in one string: one allocation, sized before reading.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lowercases `text` in place and calls `visit` with a view of each word.
template <typename Visit>
void forEachWord(std::string& text, Visit visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && isLetter(text[i])) {
      text[i] = static_cast<char>(text[i] | 0x20);  // ASCII: the lowercase letter
      continue;
    }
    if (i > start) {
      visit(std::string_view(text).substr(start, i - start));
    }
    start = i + 1;
  }
}

constexpr auto byRank = [](const auto& a, const auto& b) {
  return a.second != b.second ? a.second > b.second : a.first < b.first;
};

// The ten of `counts` by sorting a copy of every entry, as the first version does.
template <typename Counts>
TopWords sortAll(const Counts& counts) {
  std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(), byRank);
  TopWords top;
  for (std::size_t i = 0; i < std::min(topCount, ranked.size()); ++i) {
    top.push_back({ranked[i].first, ranked[i].second});
  }
  return top;
}

// The ten of `counts` by ordering views of the entries only as far as the tenth.
template <typename Counts>
TopWords sortTen(const Counts& counts) {
  std::vector<std::pair<std::string_view, int>> ranked(counts.begin(), counts.end());
  const auto ten = ranked.begin() + static_cast<std::ptrdiff_t>(std::min(topCount, ranked.size()));
  std::partial_sort(ranked.begin(), ten, ranked.end(), byRank);
  TopWords top;
  top.reserve(topCount);
  for (auto it = ranked.begin(); it != ten; ++it) {
    top.push_back({std::string(it->first), it->second});
  }
  return top;
}

// A guess at the distinct words of an English text of `bytes`, high enough that the map is not
// rehashed: too low costs only a rehash, too high only empty buckets.
std::size_t expectedWords(std::size_t bytes) { return bytes / 32 + 16; }

// Hashes anything that converts to std::string_view, so a lookup by view needs no std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Counts each word of `text` into `counts`, looked up by view: a key is made only for a word not
// counted yet.
template <typename Counts>
void countByView(std::string& text, Counts& counts) {
  forEachWord(text, [&](std::string_view word) {
    if (const auto found = counts.find(word); found != counts.end()) {
      ++found->second;
    } else {
      counts.emplace(word, 1);
    }
  });
}

}  // namespace

TopWords topWordsInOneBuffer(const std::string& path) {
  std::string text = readFile(path);
  std::map<std::string, int> counts;
  forEachWord(text, [&](std::string_view word) { ++counts[std::string(word)]; });
  return sortAll(counts);
}

TopWords topWordsHashed(const std::string& path) {
  std::string text = readFile(path);
  std::unordered_map<std::string, int> counts;
  counts.reserve(expectedWords(text.size()));
  forEachWord(text, [&](std::string_view word) { ++counts[std::string(word)]; });
  return sortAll(counts);
}

TopWords topWordsLookedUpByView(const std::string& path) {
  std::string text = readFile(path);
  std::unordered_map<std::string, int, TextHash, std::equal_to<>> counts;
  counts.reserve(expectedWords(text.size()));
  countByView(text, counts);
  return sortAll(counts);
}

TopWords topWordsPartiallySorted(const std::string& path) {
  std::string text = readFile(path);
  std::unordered_map<std::string, int, TextHash, std::equal_to<>> counts;
  counts.reserve(expectedWords(text.size()));
  countByView(text, counts);
  return sortTen(counts);
}

#ifdef __cpp_lib_memory_resource
TopWords topWordsInArena(const std::string& path) {
  std::string text = readFile(path);
  // Nodes and the few keys too long for the inline buffer come from here, in a handful of blocks
  // that grow as they are needed, and all go back at the end of the call at once.
  std::pmr::monotonic_buffer_resource arena(text.size());
  std::pmr::unordered_map<std::pmr::string, int, TextHash, std::equal_to<>> counts(&arena);
  counts.reserve(expectedWords(text.size()));
  countByView(text, counts);
  return sortTen(counts);
}
#endif

}  // namespace demo::words
