// Building a sequence with and without reserving its room first: the same 100 integers, once
// with the vector growing step by step, once with a single allocation up front.
#pragma once

#include <cstdint>
#include <vector>

#include "noinline.h"

namespace demo {

// Both routines put this many elements in, 0 up to 99.
inline constexpr std::int64_t sequenceLength = 100;

// Starts empty and lets `push_back` grow the vector: each growth allocates larger room, moves the
// elements over and frees the old room.
DEMO_NOINLINE std::vector<std::int64_t> sliceEscape();

// Reserves room for every element before the loop: one allocation, no growth, capacity 100.
DEMO_NOINLINE std::vector<std::int64_t> sliceNoEscape();

}  // namespace demo
