// Building a sequence with and without reserving its room first: the same integers, once with the
// vector growing step by step, once with a single allocation up front, once into a vector kept
// from an earlier call, and once with the room taken from a buffer the caller provides.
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

// Each routine fills a vector with 0 up to n - 1, by push_back; for n of 0 or less, it is empty.

// Starts empty and lets `push_back` grow the vector: each growth allocates larger room, moves the
// elements over and frees the old room. libstdc++ and libc++ double the room, so that is
// ceil(log2 n) + 1 allocations, and the copies add up to 2^ceil(log2 n) - 1 elements, fewer than
// 2n in all (127 for n = 100).
DEMO_NOINLINE std::vector<std::int64_t> growSequence(std::int64_t n);

// Reserves room for every element before the loop: one allocation, no growth, capacity n.
DEMO_NOINLINE std::vector<std::int64_t> reserveSequence(std::int64_t n);

// Refills `s`, a vector the caller keeps from call to call. clear() keeps the capacity, so once `s`
// has held n elements, refilling it allocates nothing: what a pool does for records, done for a
// buffer.
DEMO_NOINLINE void reuseSequence(std::vector<std::int64_t>& s, std::int64_t n);

// The program's sequences have this many elements, 0 up to 99.
inline constexpr std::int64_t sequenceLength = 100;

// growSequence(sequenceLength).
DEMO_NOINLINE std::vector<std::int64_t> sliceEscape();

// reserveSequence(sequenceLength): one allocation, capacity 100.
DEMO_NOINLINE std::vector<std::int64_t> sliceNoEscape();

#ifdef __cpp_lib_memory_resource
// The bytes the 100 elements take: what a buffer needs to hold the whole sequence.
inline constexpr std::size_t sequenceBytes = sequenceLength * sizeof(std::int64_t);

// The same as sliceNoEscape, with the room reserved from `room` instead of the heap. Given a
// std::pmr::monotonic_buffer_resource over a buffer of sequenceBytes on the caller's stack, it
// touches no heap at all; the sequence must then not outlive that buffer. A buffer too small
// sends the request on to the resource's upstream, the heap unless the caller says otherwise.
DEMO_NOINLINE std::pmr::vector<std::int64_t> sliceInBuffer(std::pmr::memory_resource& room);
#endif

}  // namespace demo
