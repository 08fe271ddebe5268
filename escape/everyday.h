// Allocations that everyday C++ makes without saying so, each beside the form that avoids it. Each
// pair does the same work; the first of each pair is the form most code is written in first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "noinline.h"
#include "person.h"

namespace demo {

// Text built with +. Each + makes a new string or grows the one before it, and std::to_string
// makes a string of its own for the number. The form that avoids this is describePerson
// (value_passing.h): measure, reserve once, append.
DEMO_NOINLINE std::string joinWithPlus(const Person& p);

// A callback. std::function can hold any callable, so one that does not fit the buffer inside it
// is copied to the heap: 16 bytes fit in libstdc++, 24 in libc++. Taken as a template parameter,
// the callable is passed as what it is and never copied anywhere. Both count the people whose
// name starts with `prefix` and who are at least `minimumAge` years old, with a lambda that
// captures both: callbackCaptureBytes, 24. That size is not chosen to make a point; it is what the
// question needs, and it lands between the two buffers, so the same line allocates with libstdc++
// and not with libc++. Whether std::function allocates is the library's decision, made by the
// size of what it holds: code that must not allocate cannot rely on either.
DEMO_NOINLINE std::int64_t callbackInFunction(const std::vector<Person>& people,
                                              std::string_view prefix, std::int64_t minimumAge);
DEMO_NOINLINE std::int64_t callbackAsTemplate(const std::vector<Person>& people,
                                              std::string_view prefix, std::int64_t minimumAge);
inline constexpr std::size_t callbackCaptureBytes = sizeof(std::string_view) + sizeof(std::int64_t);

// Shared ownership. A record made on its own and then handed to a std::shared_ptr is one
// allocation, and the shared_ptr's control block (the counts) another; std::make_shared makes both
// in one block.
DEMO_NOINLINE std::shared_ptr<Person> shareFromUnique(std::string_view name, std::int64_t age);
DEMO_NOINLINE std::shared_ptr<Person> shareWithMakeShared(std::string_view name, std::int64_t age);

// A hash map from each of 0 to n - 1 to its square. Each key takes a node of its own either way;
// filled from empty, the map also allocates a larger bucket array each time it rehashes, while
// reserved for n keys first, it allocates its bucket array once.
using Squares = std::unordered_map<std::int64_t, std::int64_t>;
DEMO_NOINLINE Squares fillMapFromEmpty(std::int64_t n);
DEMO_NOINLINE Squares fillMapReserved(std::int64_t n);

// A text parameter that is only read. Called with a string literal or another `const char*`, a
// `const std::string&` parameter makes a temporary string at each call, on the heap when the text
// is longer than the string's inline buffer; a std::string_view refers to the caller's characters.
// Both count the spaces in `text`.
DEMO_NOINLINE std::int64_t countSpacesInString(const std::string& text);
DEMO_NOINLINE std::int64_t countSpacesInView(std::string_view text);

}  // namespace demo
