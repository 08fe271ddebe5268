// A worked case on text nobody here wrote: the ten most frequent words of a document, first as
// people write it, then with its allocations taken out one change at a time, each step measured.
//
// A word is a run of the ASCII letters, lowercased; the ten are ranked by count, most first, ties
// alphabetically. Every step gives the same ten for the same file.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>
#include <version>

namespace demo::words {

struct WordCount {
  std::string word;
  int count = 0;

  friend bool operator==(const WordCount&, const WordCount&) = default;
};

using TopWords = std::vector<WordCount>;

inline constexpr std::size_t topCount = 10;

// The first version: a line at a time with std::getline, a std::string per word, a std::map of
// counts, and every distinct word sorted to find the ten.
TopWords topWordsFirst(const std::string& path);

// Each step is the one before with one change.
// 1. The whole file read into one buffer, and each word a std::string_view into it.
TopWords topWordsInOneBuffer(const std::string& path);
// 2. A std::unordered_map reserved for the words expected, in place of the std::map.
TopWords topWordsHashed(const std::string& path);
// 3. A transparent hash and std::equal_to<>, so looking a word up makes no std::string.
TopWords topWordsLookedUpByView(const std::string& path);
// 4. std::partial_sort of views for the ten, in place of sorting a copy of every count.
TopWords topWordsPartiallySorted(const std::string& path);
#ifdef __cpp_lib_memory_resource
// 5. The map's nodes and keys from a std::pmr::monotonic_buffer_resource, released all at once.
//    Not with a standard library without <memory_resource> (libc++ 14).
TopWords topWordsInArena(const std::string& path);
#endif

struct Step {
  std::string_view name;
  std::string_view change;
  TopWords (*run)(const std::string& path);
};

// The steps in order, the first version first: a constant table, so that listing them allocates
// nothing before main.
inline constexpr std::array steps = {
    Step{"first", "std::getline, a std::string per word, std::map, sort", topWordsFirst},
    Step{"one buffer", "the file in one string, words as views into it", topWordsInOneBuffer},
    Step{"hashed", "std::unordered_map, reserved", topWordsHashed},
    Step{"looked up by view", "a transparent hash: no std::string to look a word up",
         topWordsLookedUpByView},
    Step{"partially sorted", "std::partial_sort of views for the ten", topWordsPartiallySorted},
#ifdef __cpp_lib_memory_resource
    Step{"in an arena", "the map in a std::pmr::monotonic_buffer_resource", topWordsInArena},
#endif
};

}  // namespace demo::words
