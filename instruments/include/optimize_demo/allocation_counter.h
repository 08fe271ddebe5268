// Counts heap allocations, so a test or benchmark can state exactly how many a call makes, and
// records them in order with their frees, so a chart can show each block's life. Linking the CMake
// target optimize_demo::allocation_counter compiles allocation_counter.cpp into the executable,
// which replaces the global operator new for the whole program: link it into test and benchmark
// executables only, never into a library, since a program may replace operator new once. It does
// not see malloc, calloc, strdup or the C library's own blocks; optimize_demo::whole_heap_counter
// (glibc only; link one of the two) replaces malloc and its kin instead and counts every block of
// the heap, operator new's among them as the malloc each makes. Under AddressSanitizer both count
// through the sanitizer's allocator hooks, which see every block of the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace demo::instruments {

// Allocations made through operator new on the calling thread since it started (counting the whole
// heap or under AddressSanitizer, every allocation of the heap), and the bytes they asked for.
std::int64_t allocationsOnThisThread() noexcept;
std::int64_t bytesOnThisThread() noexcept;

// Counts the allocations made on this thread from its construction on, and their bytes.
class AllocationCounter {
 public:
  AllocationCounter() noexcept
      : startAllocations_(allocationsOnThisThread()), startBytes_(bytesOnThisThread()) {}

  [[nodiscard]] std::int64_t count() const noexcept {
    return allocationsOnThisThread() - startAllocations_;
  }
  [[nodiscard]] std::int64_t bytes() const noexcept { return bytesOnThisThread() - startBytes_; }

 private:
  std::int64_t startAllocations_;
  std::int64_t startBytes_;
};

// One allocation or free made through operator new or delete (counting the whole heap or under
// AddressSanitizer, any of the heap's; a realloc is the free of its old block and an allocation).
struct HeapEvent {
  enum class Kind : std::uint8_t { allocation, free };
  Kind kind;
  // The block's address, which pairs a free with the allocation that made the block.
  const void* block;
  // The bytes asked for; 0 for a free.
  std::size_t size;
};

// Records each allocation and free made on its thread while it lives, in order, into storage of
// its own, so that recording never allocates. With no recording on, operator new and delete pay
// one branch for it and nothing else. Recordings nest: while several live on one thread, each
// event goes to every one of them, so an inner recording hides nothing from an outer one. They may
// end in any order, each on the thread that started it. Events past a recording's capacity are
// counted, not kept.
class HeapRecording {
 public:
  static constexpr std::size_t capacity = 1024;

  HeapRecording() noexcept;
  ~HeapRecording();
  HeapRecording(const HeapRecording&) = delete;
  HeapRecording& operator=(const HeapRecording&) = delete;

  [[nodiscard]] std::span<const HeapEvent> events() const noexcept {
    return {events_.data(), size_};
  }
  // How many events did not fit: a recording that dropped any is incomplete.
  [[nodiscard]] std::size_t dropped() const noexcept { return dropped_; }

  // Called by operator new and delete: keeps the event, and passes it on to the recording that
  // was live when this one started.
  void add(const HeapEvent& event) noexcept;

 private:
  // Left unset by the constructor: add() writes each event before it is read, and zeroing all of
  // them first would only be undone.
  std::array<HeapEvent, capacity> events_;
  std::size_t size_ = 0;
  std::size_t dropped_ = 0;
  HeapRecording* previous_;
};

}  // namespace demo::instruments
