// Building a sequence with and without reserving its room first: the same 100 integers, once
// with the vector growing step by step, once with a single allocation up front, and once with
// that room taken from a buffer the caller provides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <version>

// libc++ 14 has no <memory_resource>; the later libc++ releases and libstdc++ do.
#ifdef __cpp_lib_memory_resource
#include <memory_resource>
#endif

#include "noinline.h"

namespace demo {

// Both routines put this many elements in, 0 up to 99.
inline constexpr std::int64_t sequenceLength = 100;

// Starts empty and lets `push_back` grow the vector: each growth allocates larger room, moves the
// elements over and frees the old room.
DEMO_NOINLINE std::vector<std::int64_t> sliceEscape();

// Reserves room for every element before the loop: one allocation, no growth, capacity 100.
DEMO_NOINLINE std::vector<std::int64_t> sliceNoEscape();

#ifdef __cpp_lib_memory_resource
// The bytes the 100 elements take: what a buffer needs to hold the whole sequence.
inline constexpr std::size_t sequenceBytes = sequenceLength * sizeof(std::int64_t);

// The same loop as sliceNoEscape, with the room reserved from `room` instead of the heap. Given a
// std::pmr::monotonic_buffer_resource over a buffer of sequenceBytes on the caller's stack, it
// touches no heap at all; the sequence must then not outlive that buffer. A buffer too small
// sends the request on to the resource's upstream, the heap unless the caller says otherwise.
DEMO_NOINLINE std::pmr::vector<std::int64_t> sliceInBuffer(std::pmr::memory_resource& room);
#endif

}  // namespace demo
