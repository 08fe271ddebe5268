// The program's one route to the standard streams. Every byte it prints passes through here, so
// what differs between platforms stays in one place.
#pragma once

#include <string_view>

namespace demo {

// Call once at the start of main: a reader that has gone away must make a write fail, not end
// the process.
void prepareStandardOutput() noexcept;

// Write `bytes` unchanged. Printing is best effort: a failed or short write is dropped, never
// reported, and never allocates, so these stay usable when the heap is exhausted.
void writeStandardOutput(std::string_view bytes) noexcept;
void writeStandardError(std::string_view bytes) noexcept;

}  // namespace demo
