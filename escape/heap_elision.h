// Allocations the compiler removes by itself. Since C++14 a compiler may leave out a call to a
// replaceable operator new (and its delete) made by a new-expression, when the memory never leaves
// the function: the value never needed the heap. Each `local` routine below keeps its memory to
// itself and returns a plain value; each `escaping` counterpart hands its memory to the caller, so
// the allocation has to stay.
//
// The standard allows the removal and never requires it: what each compiler removes differs, only
// optimised builds remove anything, and GCC's AddressSanitizer, which must see every allocation,
// switches it off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "noinline.h"

namespace demo {

// A number boxed on the heap with std::make_unique, read, and dropped.
DEMO_NOINLINE std::int64_t localBox(std::int64_t value);
DEMO_NOINLINE std::unique_ptr<std::int64_t> escapingBox(std::int64_t value);

// A 40-byte std::string, too long for any library's inline buffer, of which only the size is read.
inline constexpr std::size_t localTextLength = 40;
DEMO_NOINLINE std::size_t localText(char fill);
DEMO_NOINLINE std::string escapingText(char fill);

// A vector reserved for 100 elements, filled with 0 up to 99 and summed. Its counterpart that hands
// the vector to the caller is reserveSequence(100), the routine behind sliceNoEscape: that name
// is the program's own for the way that never grows, yet its buffer outlives the call, on the
// heap, as every returned vector's does.
DEMO_NOINLINE std::int64_t localSequence();

}  // namespace demo
